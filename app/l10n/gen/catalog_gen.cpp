// Build-time generator of the text catalogues. Reads catalog/<lang>/<namespace>.toml (a flat
// table of quoted dotted keys to strings), checks what translators can get wrong, and writes one
// C++ file with a constant lookup table per catalogue.
//
//   qm_l10n_catalog_gen --site HOST --out FILE CATALOG_DIR
//
// Checks: every key lies in the file's namespace and has the dotted lower-case form; every value
// is a string without tab or carriage return; every Spanish key also has an English text; and a
// key's Spanish text holds the same placeholders as its English text. The
// token @SITE@ in a text becomes the host of the product's web site.
#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

const char* const kLanguages[] = {"en", "es"};
const char* const kNamespaces[] = {"shell", "overlay", "settings", "history"};

int errors = 0;

void fail(const std::string& where, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", where.c_str(), what.c_str());
    ++errors;
}

bool valid_key(std::string_view key, std::string_view ns) {
    if (key.size() <= ns.size() + 1 || key.substr(0, ns.size()) != ns || key[ns.size()] != '.') return false;
    std::string_view rest = key.substr(ns.size() + 1);
    bool segment_empty = true;
    for (char c : rest) {
        if (c == '.') {
            if (segment_empty) return false;
            segment_empty = true;
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
            segment_empty = false;
        } else {
            return false;
        }
    }
    return !segment_empty;
}

// The placeholder names of a text in order: "{" name "}" with an ASCII word as name.
std::vector<std::string> placeholders(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '{') continue;
        std::size_t j = i + 1;
        while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
        if (j > i + 1 && j < text.size() && text[j] == '}') {
            out.emplace_back(text.substr(i + 1, j - i - 1));
            i = j;
        }
    }
    return out;
}

// Word order may move a placeholder ("{month} {day}" becomes "{day} {month}"), but a
// translation never drops, adds or renames one.
bool same_placeholders(std::string_view a, std::string_view b) {
    auto pa = placeholders(a);
    auto pb = placeholders(b);
    std::sort(pa.begin(), pa.end());
    std::sort(pb.begin(), pb.end());
    return pa == pb;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) {
        s.replace(pos, from.size(), to);
    }
    return s;
}

// A C++ string literal of the bytes: UTF-8 is kept as is, quotes, backslashes and control
// characters are escaped with octal escapes (which never swallow a following character).
std::string literal(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += "\"sv";
    return out;
}

using Catalog = std::map<std::string, std::string>;

bool load(const std::string& path, std::string_view ns, const std::string& site, Catalog& out) {
    toml::table table;
    try {
        table = toml::parse_file(path);
    } catch (const toml::parse_error& e) {
        std::ostringstream msg;
        msg << e.description() << " (line " << e.source().begin.line << ")";
        fail(path, msg.str());
        return false;
    }
    for (const auto& [k, v] : table) {
        std::string key(k.str());
        const std::string where = path + ": " + key;
        if (!valid_key(key, ns)) fail(where, "not a key of the namespace " + std::string(ns));
        const auto* s = v.as_string();
        if (!s) {
            fail(where, "the value is not a string (dotted keys must be quoted)");
            continue;
        }
        std::string text = replace_all(s->get(), "@SITE@", site);
        if (text.find_first_of("\t\r") != std::string::npos) fail(where, "tab or carriage return in the text");
        out.emplace(std::move(key), std::move(text));
    }
    return true;
}

void emit_table(std::ostream& o, const std::string& name, const Catalog& cat) {
    std::vector<std::pair<std::string, std::string>> sorted(cat.begin(), cat.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first.size() < b.first.size(); });
    const std::size_t min_len = sorted.front().first.size();
    const std::size_t max_len = sorted.back().first.size();
    o << "constexpr CatalogEntry " << name << "_entries[] = {\n";
    for (const auto& [k, t] : sorted) o << "    {" << literal(k) << ", " << literal(t) << "},\n";
    o << "};\n";
    o << "constexpr std::uint16_t " << name << "_by_length[] = {";
    std::size_t e = 0;
    for (std::size_t len = min_len; len <= max_len + 1; ++len) {
        while (e < sorted.size() && sorted[e].first.size() < len) ++e;
        o << e << (len <= max_len ? ", " : "");
    }
    o << "};\n";
    o << "constexpr CatalogTable " << name << "{" << name << "_entries, " << name << "_by_length, " << min_len
      << ", " << max_len << "};\n\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::string site, out_path, dir;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--site" && i + 1 < argc) site = argv[++i];
        else if (a == "--out" && i + 1 < argc) out_path = argv[++i];
        else dir = a;
    }
    if (site.empty() || out_path.empty() || dir.empty()) {
        std::fprintf(stderr, "usage: qm_l10n_catalog_gen --site HOST --out FILE CATALOG_DIR\n");
        return 2;
    }

    std::map<std::string, Catalog> catalogs;  // "en_shell" -> entries
    for (const char* ns : kNamespaces) {
        for (const char* lang : kLanguages) {
            Catalog& cat = catalogs[std::string(lang) + "_" + ns];
            load(dir + "/" + lang + "/" + ns + ".toml", ns, site, cat);
            if (cat.empty()) fail(dir + "/" + lang + "/" + ns + ".toml", "the catalogue is empty");
        }
        const Catalog& en = catalogs[std::string("en_") + ns];
        const Catalog& es = catalogs[std::string("es_") + ns];
        for (const auto& [key, text] : es) {
            auto it = en.find(key);
            const std::string where = dir + "/es/" + ns + ".toml: " + key;
            if (it == en.end()) {
                fail(where, "has no English text");
            } else if (!same_placeholders(text, it->second)) {
                fail(where, "placeholders differ from the English text \"" + it->second + "\"");
            }
        }
    }
    if (errors) return 1;

    std::ostringstream o;
    o << "// Generated from app/l10n/catalog by qm_l10n_catalog_gen; edit the TOML files instead.\n"
         "#include \"app/l10n/catalogs.hpp\"\n\n"
         "namespace qm::l10n {\n"
         "namespace {\n"
         "using namespace std::string_view_literals;\n\n";
    for (const auto& [name, cat] : catalogs) emit_table(o, name, cat);
    o << "}  // namespace\n\n";
    o << "const CatalogTable& catalog_table(CatalogLang lang, Namespace ns) noexcept {\n"
         "    const bool es = lang == CatalogLang::es;\n"
         "    switch (ns) {\n";
    for (const char* ns : kNamespaces) {
        o << "    case Namespace::" << ns << ": return es ? es_" << ns << " : en_" << ns << ";\n";
    }
    o << "    }\n    return en_shell;\n}\n\n";
    for (const char* ns : kNamespaces) {
        for (const char* lang : kLanguages) {
            o << "std::optional<std::string_view> catalog_" << lang << "_" << ns
              << "(std::string_view key) noexcept { return " << lang << "_" << ns << ".find(key); }\n";
        }
    }
    o << "\n}  // namespace qm::l10n\n";

    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    out << o.str();
    if (!out) {
        std::fprintf(stderr, "%s: could not write\n", out_path.c_str());
        return 1;
    }
    return 0;
}
