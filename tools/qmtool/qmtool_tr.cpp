// qmtool tr: looks texts up in the catalogues and lists their keys.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/l10n/catalogs.hpp"
#include "app/l10n/l10n.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace {

using qm::l10n::Language;

// On an unknown name out is left untouched, and run_tr passes an uninitialised variable, so the
// result must be tested before the language is used.
bool parse_language(const std::string& name, Language& out) {
    if (name == "en") out = Language::english;
    else if (name == "es") out = Language::spanish;
    else if (name == "pseudo") out = Language::pseudo;
    else return false;
    return true;
}

int print_keys(Language lang) {
    // Anything but Spanish selects the English catalogue; run_tr turns pseudo away before calling
    // this.
    const auto catalog_lang = lang == Language::spanish ? qm::l10n::CatalogLang::es : qm::l10n::CatalogLang::en;
    std::vector<std::string_view> keys;
    for (auto ns : qm::l10n::all_namespaces) {
        for (const auto& e : qm::l10n::catalog_table(catalog_lang, ns).entries) keys.push_back(e.key);
    }
    // Keys are gathered namespace by namespace, so sorting the whole list is what merges them into
    // one byte-wise order.
    std::sort(keys.begin(), keys.end());
    // A string_view need not end in a null byte, so the length is passed as the precision, which
    // printf requires to be an int.
    for (auto k : keys) std::printf("%.*s\n", static_cast<int>(k.size()), k.data());
    return 0;
}

int run_tr(qmtool::Args args) {
    qmtool::ArgList list(args);
    const bool keys = list.flag("--keys");
    std::string lang_name = "en";
    list.option("--lang", lang_name);
    if (list.missing_value) return qmtool::usage_error("--lang needs a value: en, es or pseudo");
    Language lang;
    if (!parse_language(lang_name, lang)) return qmtool::usage_error("unknown language '" + lang_name + "' (en, es, pseudo)");

    const auto& pos = list.positional();
    if (keys) {
        if (lang == Language::pseudo) return qmtool::usage_error("--keys lists the en or es catalogue");
        if (!pos.empty()) return qmtool::usage_error("--keys takes no key");
        return print_keys(lang);
    }
    if (pos.empty()) return qmtool::usage_error("tr needs a KEY");

    std::vector<qm::l10n::Placeholder> pairs;
    // pos[0] is the KEY, so the pairs start at 1. The split is at the first "=", so "a=b=c" gives
    // the name "a" and the value "b=c"; an empty name or value is accepted. Each pair holds views
    // into pos, not copies.
    for (std::size_t i = 1; i < pos.size(); ++i) {
        const auto eq = pos[i].find('=');
        if (eq == std::string::npos) return qmtool::usage_error("expected NAME=VALUE, got '" + pos[i] + "'");
        pairs.emplace_back(std::string_view(pos[i]).substr(0, eq), std::string_view(pos[i]).substr(eq + 1));
    }
    // The arguments outlive the lookup, as tr requires of its keys.
    const std::string text = qm::l10n::fill_placeholders(qm::l10n::tr_in(lang, pos[0]), pairs);
    std::printf("%s\n", text.c_str());
    return 0;
}

qmtool::Command cmd{"tr",
                    "tr [--lang en|es|pseudo] KEY [NAME=VALUE ...]   print the text of KEY, placeholders filled\n"
                    "tr --keys [--lang en|es]                        list the keys of a catalogue, sorted",
                    run_tr};

}  // namespace
