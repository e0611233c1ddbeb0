// The JSON writer of the sidecar: the fixed pretty layout (two spaces per level, one member per
// line, "key": value, empty arrays as []) with the sidecar's own spelling of floats and
// strings. Internal to the annotate module.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm::annotate {

// The shortest decimal text that reads back to the same single-precision value: plain notation
// with at least one fractional digit when the decimal exponent lies in -6 ... 12 ("3.0",
// "0.000001"), else exponent notation ("1e+13", "1.5e-7"). `v` must be finite.
std::string format_f32(float v);
// A double in plain notation with at least one fractional digit ("8.0", "0.0000001"), the
// shortest digits that read back to the same value. `v` must be finite.
std::string format_f64_plain(double v);
// Appends `s` as a JSON string: quote and backslash escaped, \b \t \n \f \r as two-character
// escapes, other characters below 0x20 as \u00xx, everything else as it is.
void append_json_string(std::string& out, std::string_view s);

class JsonWriter {
public:
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // Starts an object member: the line break, indentation and "key": .
    void key(std::string_view k);

    void null();
    void boolean(bool b);
    void u64(uint64_t v);
    // A finite float in the sidecar's spelling; null when not finite.
    void f32(float v);
    void string(std::string_view s);

    // The text written so far (complete once every container is closed).
    std::string take() { return std::move(out_); }
    // How many tokens were written, counted as the reader counts them: each key, value and
    // bracket one.
    std::size_t tokens() const { return tokens_; }

private:
    struct Frame {
        bool array;
        bool has_members;
    };
    // Before a value: in an array, the separator, line break and indentation of a new element.
    void before_value();
    void newline_indent(std::size_t depth);
    void close(char bracket);

    std::string out_;
    std::vector<Frame> stack_;
    std::size_t tokens_ = 0;
};

}  // namespace qm::annotate
