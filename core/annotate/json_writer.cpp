// The sidecar's JSON writer and its number and string spelling.
#include "core/annotate/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace qm::annotate {

namespace {

// Spells numbers and strings the sidecar's way and lays them out as indented JSON. A float is
// split by decompose into sign, digits and exponent, then put together again by plain or
// format_f32. JsonWriter appends everything to one string and keeps a stack frame per open
// container; before_value and key read the top frame to decide on commas and line breaks. Inside
// an object the caller writes a key before each value, and containers are closed in the reverse
// order of opening.
struct Decimal {
    bool negative = false;
    std::string digits;  // significant digits, the first non-zero unless the value is 0
    int exponent = 0;    // power of ten of the first digit
};

// The shortest scientific form of a value, as std::to_chars gives it ("-1.25e+03").
template <class F>
Decimal decompose(F v) {
    // The longest shortest-form double, such as -1.7976931348623157e+308, takes 24 characters, so
    // the conversion cannot run out of room.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view s(buf, std::size_t(r.ptr - buf));
    Decimal d;
    if (!s.empty() && s.front() == '-') {
        d.negative = true;
        s.remove_prefix(1);
    }
    const std::size_t e = s.find('e');
    for (char c : s.substr(0, e))
        if (c != '.') d.digits.push_back(c);
    // atoi takes the sign and the leading zeros as to_chars writes them: "+03" gives 3, "-07"
    // gives -7.
    d.exponent = std::atoi(std::string(s.substr(e + 1)).c_str());
    return d;
}

std::string plain(const Decimal& d) {
    std::string out = d.negative ? "-" : "";
    const int n = int(d.digits.size());
    if (d.exponent >= 0) {
        // Digits "125" with exponent 3 have int_len 4, so one zero is appended: "1250.0". With
        // exponent 1 int_len is 2, and the point falls inside the digits: "12.5".
        const int int_len = d.exponent + 1;
        if (n <= int_len) {
            out += d.digits;
            out.append(std::size_t(int_len - n), '0');
            out += ".0";
        } else {
            out += d.digits.substr(0, std::size_t(int_len));
            out += '.';
            out += d.digits.substr(std::size_t(int_len));
        }
    } else {
        out += "0.";
        // 1.5e-7 has exponent -7 and gets six zeros after the point: "0.00000015".
        out.append(std::size_t(-d.exponent - 1), '0');
        out += d.digits;
    }
    return out;
}

}  // namespace

std::string format_f32(float v) {
    const Decimal d = decompose(v);
    // Zero has the single digit 0 and exponent 0, so it lands here as "0.0", or "-0.0" with its
    // sign kept.
    if (d.exponent >= -6 && d.exponent <= 12) return plain(d);
    std::string out = d.negative ? "-" : "";
    out += d.digits[0];
    if (d.digits.size() > 1) {
        out += '.';
        out += d.digits.substr(1);
    }
    out += d.exponent < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(d.exponent));
    return out;
}

std::string format_f64_plain(double v) { return plain(decompose(v)); }

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char ch : s) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fall under the
        // control character test below.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

void JsonWriter::newline_indent(std::size_t depth) {
    out_ += '\n';
    out_.append(depth * 2, ' ');
}

void JsonWriter::before_value() {
    ++tokens_;
    // Commas and breaks inside an object are written by key, so a value adds them only in an
    // array.
    if (stack_.empty() || !stack_.back().array) return;  // after a key, or the document itself
    if (stack_.back().has_members) out_ += ',';
    stack_.back().has_members = true;
    newline_indent(stack_.size());
}

void JsonWriter::key(std::string_view k) {
    ++tokens_;
    if (stack_.back().has_members) out_ += ',';
    stack_.back().has_members = true;
    newline_indent(stack_.size());
    append_json_string(out_, k);
    out_ += ": ";
}

void JsonWriter::begin_object() {
    before_value();
    out_ += '{';
    stack_.push_back({false, false});
}

void JsonWriter::begin_array() {
    before_value();
    out_ += '[';
    stack_.push_back({true, false});
}

void JsonWriter::close(char bracket) {
    ++tokens_;
    // Read before the pop, which discards the frame. An empty container stays on one line, and
    // after the pop the stack size is the parent's depth, which lines the bracket up with the line
    // that opened it.
    const bool had = stack_.back().has_members;
    stack_.pop_back();
    if (had) newline_indent(stack_.size());
    out_ += bracket;
}

void JsonWriter::end_object() { close('}'); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::null() {
    before_value();
    out_ += "null";
}

void JsonWriter::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}

void JsonWriter::u64(uint64_t v) {
    before_value();
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void JsonWriter::f32(float v) {
    // Tested before before_value, because null() calls that itself; a second call would write
    // another separator and count another token.
    if (!std::isfinite(v)) return null();
    before_value();
    out_ += format_f32(v);
}

void JsonWriter::string(std::string_view s) {
    before_value();
    append_json_string(out_, s);
}

}  // namespace qm::annotate
