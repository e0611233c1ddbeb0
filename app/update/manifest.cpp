// The release manifest: JSON read through a SAX handler that keeps repeated keys and number
// kinds (so duplicates and out-of-range numbers are reported as such), and the signature and
// content checks.
#include "app/update/manifest.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <functional>
#include <tuple>

#include <nlohmann/json.hpp>

#include "app/update/minisign.hpp"
#include "core/naming/utf8.hpp"

namespace qm::update {
namespace {

// A JSON value as written, object members in order with repeats kept.
struct Node {
    enum class Kind { Null, Bool, Int, Uint, Float, String, Array, Object } kind = Kind::Null;
    bool b = false;
    int64_t i = 0;
    uint64_t u = 0;
    double f = 0;
    std::string s;
    std::vector<Node> items;
    // Object members in order, repeats kept: keys[i] names values[i]. (Two vectors: a vector of
    // pairs holding the incomplete Node is not allowed.)
    std::vector<std::string> keys;
    std::vector<Node> values;
    // Where the value begins in the text, both 1-based (the column counted in bytes).
    std::size_t line = 0, column = 0;
};

// Follows the reader through the text, one token per event it reports, so that each value learns
// where it begins. The reader reports the tokens in their order and only once it has read them,
// so the text up to each of them is well-formed JSON.
class Positions {
public:
    explicit Positions(std::string_view text) : text_(text) {
        if (text_.starts_with("\xEF\xBB\xBF")) at_ = 3;  // the reader skips a byte-order mark too
    }
    // The next token's place; the token is then passed over.
    std::pair<std::size_t, std::size_t> next() {
        while (at_ < text_.size() && (is_blank(text_[at_]) || text_[at_] == ',' || text_[at_] == ':')) ++at_;
        const std::size_t start = at_;
        if (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '"') {
                for (++at_; at_ < text_.size() && text_[at_] != '"'; ++at_)
                    if (text_[at_] == '\\') ++at_;
                at_ = std::min(at_ + 1, text_.size());
            } else if (c == '{' || c == '[' || c == '}' || c == ']') {
                ++at_;
            } else {
                while (at_ < text_.size() && !is_blank(text_[at_]) && std::string_view(",:{}[]\"").find(text_[at_]) == std::string_view::npos)
                    ++at_;
            }
        }
        while (line_from_ < start) {
            if (text_[line_from_] == '\n') {
                ++line_;
                line_start_ = line_from_ + 1;
            }
            ++line_from_;
        }
        return {line_, start - line_start_ + 1};
    }

private:
    static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t line_ = 1, line_start_ = 0, line_from_ = 0;
};

// Nesting beyond this is refused: the tree is freed recursively.
constexpr size_t kMaxDepth = 64;

class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit TreeBuilder(std::string_view text) : positions_(text) {}
    Node root;
    std::string error;

    bool null() override { return put(Node{}); }
    bool boolean(bool v) override {
        Node n;
        n.kind = Node::Kind::Bool;
        n.b = v;
        return put(std::move(n));
    }
    bool number_integer(number_integer_t v) override {
        Node n;
        n.kind = Node::Kind::Int;
        n.i = v;
        return put(std::move(n));
    }
    bool number_unsigned(number_unsigned_t v) override {
        Node n;
        n.kind = Node::Kind::Uint;
        n.u = v;
        return put(std::move(n));
    }
    bool number_float(number_float_t v, const string_t&) override {
        Node n;
        n.kind = Node::Kind::Float;
        n.f = v;
        return put(std::move(n));
    }
    bool string(string_t& v) override {
        Node n;
        n.kind = Node::Kind::String;
        n.s = std::move(v);
        return put(std::move(n));
    }
    bool binary(binary_t&) override { return put(Node{}); }
    bool start_object(std::size_t) override { return open(Node::Kind::Object); }
    bool key(string_t& k) override {
        positions_.next();
        stack_.back()->keys.push_back(std::move(k));
        stack_.back()->values.emplace_back();
        return true;
    }
    bool end_object() override {
        positions_.next();
        return close();
    }
    bool start_array(std::size_t) override { return open(Node::Kind::Array); }
    bool end_array() override {
        positions_.next();
        return close();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        // Drop the library's "[json.exception.parse_error.101] " tag; keep line and column.
        std::string_view what = ex.what();
        if (auto close = what.find("] "); what.starts_with("[json.exception") && close != std::string_view::npos)
            what.remove_prefix(close + 2);
        error = std::string(what);
        return false;
    }

private:
    Positions positions_;
    std::vector<Node*> stack_;
    bool have_root_ = false;

    Node* slot() {
        if (stack_.empty()) {
            have_root_ = true;
            return &root;
        }
        Node* top = stack_.back();
        if (top->kind == Node::Kind::Array) return &top->items.emplace_back();
        return &top->values.back();
    }
    bool put(Node n) {
        std::tie(n.line, n.column) = positions_.next();
        *slot() = std::move(n);
        return true;
    }
    bool open(Node::Kind kind) {
        if (stack_.size() >= kMaxDepth) {
            error = fmt::format("JSON nested deeper than {} levels", kMaxDepth);
            return false;
        }
        Node* n = slot();
        n->kind = kind;
        std::tie(n->line, n->column) = positions_.next();
        stack_.push_back(n);
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }
};

std::string describe(const Node& n) {
    switch (n.kind) {
        case Node::Kind::Null: return "null";
        case Node::Kind::Bool: return fmt::format("boolean `{}`", n.b);
        case Node::Kind::Int: return fmt::format("integer `{}`", n.i);
        case Node::Kind::Uint: return fmt::format("integer `{}`", n.u);
        case Node::Kind::Float: return fmt::format("floating point `{}`", n.f);
        case Node::Kind::String: return fmt::format("string \"{}\"", n.s);
        case Node::Kind::Array: return "a sequence";
        case Node::Kind::Object: return "a map";
    }
    return "a value";
}

// A value of the wrong kind ("invalid type") or an integer out of its range ("invalid value"),
// reported where it stands in the text.
Error type_error(const Node& n, std::string_view expected, std::string_view fault = "type") {
    return Error(fmt::format("invalid {}: {}, expected {} at line {}, column {}", fault, describe(n), expected, n.line,
                             n.column));
}

Result<std::string> text(const Node& n) {
    if (n.kind != Node::Kind::String) return type_error(n, "a string");
    return n.s;
}

Result<uint64_t> unsigned_below(const Node& n, uint64_t limit, std::string_view expected) {
    if (n.kind == Node::Kind::Uint && n.u <= limit) return n.u;
    if (n.kind == Node::Kind::Int && n.i >= 0 && static_cast<uint64_t>(n.i) <= limit) return static_cast<uint64_t>(n.i);
    const bool integer = n.kind == Node::Kind::Int || n.kind == Node::Kind::Uint;
    return type_error(n, expected, integer ? "value" : "type");
}

// One record's fields, each read by `read` (the field's number and its value) as it comes in the
// text, so that a fault is the first one in the text: from an object by name (unknown keys
// skipped, repeats refused, missing required keys reported after the last entry) or from an array
// in declaration order (defaulted values may be left off at the end).
struct FieldRule {
    const char* name;
    bool required;
};

template <size_t N>
Status read_record(const Node& n, const std::array<FieldRule, N>& rules, std::string_view record,
                   const std::function<Status(size_t, const Node&)>& read) {
    if (n.kind == Node::Kind::Object) {
        std::array<bool, N> seen{};
        for (size_t m = 0; m < n.keys.size(); ++m) {
            for (size_t k = 0; k < N; ++k) {
                if (n.keys[m] != rules[k].name) continue;
                if (seen[k]) return Error(fmt::format("duplicate field `{}`", n.keys[m]));
                seen[k] = true;
                QM_TRY(read(k, n.values[m]));
            }
        }
        for (size_t k = 0; k < N; ++k)
            if (!seen[k] && rules[k].required) return Error(fmt::format("missing field `{}`", rules[k].name));
        return ok();
    }
    if (n.kind == Node::Kind::Array) {
        const auto too_short_or_long = [&] {
            return Error(fmt::format("invalid length {}, expected {} with {} elements", n.items.size(), record, N));
        };
        for (size_t k = 0; k < N && k < n.items.size(); ++k) QM_TRY(read(k, n.items[k]));
        if (n.items.size() > N) return too_short_or_long();
        for (size_t k = n.items.size(); k < N; ++k)
            if (rules[k].required) return too_short_or_long();
        return ok();
    }
    return type_error(n, record);
}

constexpr std::array<FieldRule, 3> kFileFields{{{"name", true}, {"size", false}, {"sha256", true}}};
constexpr std::array<FieldRule, 8> kManifestFields{{{"schema", true},
                                                    {"product", true},
                                                    {"version", true},
                                                    {"tag", true},
                                                    {"released", false},
                                                    {"page", false},
                                                    {"expires", false},
                                                    {"files", false}}};

Result<ManifestFile> read_file_entry(const Node& n) {
    ManifestFile file;
    QM_TRY(read_record(n, kFileFields, "struct ManifestFile", [&](size_t k, const Node& v) -> Status {
        switch (k) {
            case 0: file.name = QM_TRY(text(v)); break;
            case 1: file.size = QM_TRY(unsigned_below(v, UINT64_MAX, "u64")); break;
            default: file.sha256 = QM_TRY(text(v)); break;
        }
        return ok();
    }));
    return file;
}

Result<Manifest> read_manifest(const Node& n) {
    Manifest m;
    QM_TRY(read_record(n, kManifestFields, "struct Manifest", [&](size_t k, const Node& v) -> Status {
        switch (k) {
            case 0: m.schema = static_cast<uint32_t>(QM_TRY(unsigned_below(v, UINT32_MAX, "u32"))); break;
            case 1: m.product = QM_TRY(text(v)); break;
            case 2: m.version = QM_TRY(text(v)); break;
            case 3: m.tag = QM_TRY(text(v)); break;
            case 4: m.released = QM_TRY(text(v)); break;
            case 5: m.page = QM_TRY(text(v)); break;
            case 6: m.expires = QM_TRY(text(v)); break;
            default:
                if (v.kind != Node::Kind::Array) return type_error(v, "a sequence");
                for (const Node& item : v.items) m.files.push_back(QM_TRY(read_file_entry(item)));
                break;
        }
        return ok();
    }));
    return m;
}

Error failed(std::string detail) { return Error(fmt::format("{}: {}", VERIFY_FAILED, detail)); }

}  // namespace

Result<Manifest> parse_manifest_json(std::string_view json) {
    TreeBuilder builder(json);
    if (!nlohmann::json::sax_parse(json.begin(), json.end(), &builder, nlohmann::json::input_format_t::json, true))
        return Error(builder.error.empty() ? std::string("invalid JSON") : builder.error);
    return read_manifest(builder.root);
}

Result<Manifest> verify_manifest(std::span<const uint8_t> manifest, std::string_view signature,
                                 std::span<const std::string_view> keys) {
    auto sig = minisign::decode_signature(utf8::trim(signature));
    if (!sig) return failed("bad signature file: " + sig.error().message());

    Error pending = failed("no release key");
    bool verified = false;
    for (std::string_view key_text : keys) {
        auto key = minisign::decode_public_key(utf8::trim(key_text));
        if (!key) return Error("embedded release key is invalid: " + key.error().message());
        auto checked = minisign::verify(*key, *sig, manifest);
        if (checked) {
            verified = true;
            break;
        }
        pending = failed(checked.error().message());
    }
    if (!verified) return pending;

    std::string_view json(reinterpret_cast<const char*>(manifest.data()), manifest.size());
    auto parsed = parse_manifest_json(json);
    if (!parsed) return failed("signed manifest is not valid: " + parsed.error().message());
    Manifest m = std::move(*parsed);
    if (m.schema != 1) return failed(fmt::format("unknown manifest schema {}", m.schema));
    if (m.product != "quillmark") return failed(fmt::format("manifest is for {}", m.product));
    if (!is_plain_file_name(m.tag) || utf8::trim(m.version).empty()) return failed("manifest has no usable version");
    if (parse_version(m.version) != parse_version(m.tag))
        return failed(fmt::format("manifest version {} does not match tag {}", m.version, m.tag));
    return m;
}

}  // namespace qm::update
