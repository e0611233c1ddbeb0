// The release manifest: JSON read through a SAX handler that keeps repeated keys and number
// kinds (so duplicates and out-of-range numbers are reported as such), and the signature and
// content checks.
#include "app/update/manifest.hpp"

#include <fmt/core.h>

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
};

// Nesting beyond this is refused: the tree is freed recursively.
constexpr size_t kMaxDepth = 64;

class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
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
        stack_.back()->keys.push_back(std::move(k));
        stack_.back()->values.emplace_back();
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Node::Kind::Array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        // Drop the library's "[json.exception.parse_error.101] " tag; keep line and column.
        std::string_view what = ex.what();
        if (auto close = what.find("] "); what.starts_with("[json.exception") && close != std::string_view::npos)
            what.remove_prefix(close + 2);
        error = std::string(what);
        return false;
    }

private:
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

Error type_error(const Node& n, std::string_view expected) {
    bool value_fault = n.kind == Node::Kind::Int || n.kind == Node::Kind::Uint;
    return Error(fmt::format("invalid {}: {}, expected {}", value_fault ? "value" : "type", describe(n), expected));
}

Result<std::string> text(const Node& n) {
    if (n.kind != Node::Kind::String) return type_error(n, "a string");
    return n.s;
}

Result<uint64_t> unsigned_below(const Node& n, uint64_t limit, std::string_view expected) {
    if (n.kind == Node::Kind::Uint && n.u <= limit) return n.u;
    if (n.kind == Node::Kind::Int && n.i >= 0 && static_cast<uint64_t>(n.i) <= limit) return static_cast<uint64_t>(n.i);
    return type_error(n, expected);
}

// One record's fields: read from an object by name (unknown keys skipped, repeats refused) or
// from an array in declaration order (defaulted values may be left off at the end).
struct FieldRule {
    const char* name;
    bool required;
};

template <size_t N>
Result<std::array<const Node*, N>> fields_of(const Node& n, const std::array<FieldRule, N>& rules,
                                             std::string_view record) {
    std::array<const Node*, N> out{};
    if (n.kind == Node::Kind::Object) {
        for (size_t m = 0; m < n.keys.size(); ++m) {
            for (size_t k = 0; k < N; ++k) {
                if (n.keys[m] != rules[k].name) continue;
                if (out[k]) return Error(fmt::format("duplicate field `{}`", n.keys[m]));
                out[k] = &n.values[m];
            }
        }
        for (size_t k = 0; k < N; ++k)
            if (!out[k] && rules[k].required) return Error(fmt::format("missing field `{}`", rules[k].name));
        return out;
    }
    if (n.kind == Node::Kind::Array) {
        if (n.items.size() > N)
            return Error(fmt::format("invalid length {}, expected {} with {} elements", n.items.size(), record, N));
        for (size_t k = 0; k < N; ++k) {
            if (k < n.items.size())
                out[k] = &n.items[k];
            else if (rules[k].required)
                return Error(fmt::format("invalid length {}, expected {} with {} elements", n.items.size(), record, N));
        }
        return out;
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
    auto f = QM_TRY(fields_of(n, kFileFields, "struct ManifestFile"));
    ManifestFile file;
    file.name = QM_TRY(text(*f[0]));
    if (f[1]) file.size = QM_TRY(unsigned_below(*f[1], UINT64_MAX, "u64"));
    file.sha256 = QM_TRY(text(*f[2]));
    return file;
}

Result<Manifest> read_manifest(const Node& n) {
    auto f = QM_TRY(fields_of(n, kManifestFields, "struct Manifest"));
    Manifest m;
    auto schema = QM_TRY(unsigned_below(*f[0], UINT32_MAX, "u32"));
    m.schema = static_cast<uint32_t>(schema);
    m.product = QM_TRY(text(*f[1]));
    m.version = QM_TRY(text(*f[2]));
    m.tag = QM_TRY(text(*f[3]));
    if (f[4]) m.released = QM_TRY(text(*f[4]));
    if (f[5]) m.page = QM_TRY(text(*f[5]));
    if (f[6]) m.expires = QM_TRY(text(*f[6]));
    if (f[7]) {
        if (f[7]->kind != Node::Kind::Array) return type_error(*f[7], "a sequence");
        for (const Node& item : f[7]->items) {
            auto file = QM_TRY(read_file_entry(item));
            m.files.push_back(std::move(file));
        }
    }
    return m;
}

Error failed(std::string detail) { return Error(fmt::format("{}: {}", VERIFY_FAILED, detail)); }

}  // namespace

Result<Manifest> parse_manifest_json(std::string_view json) {
    TreeBuilder builder;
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
