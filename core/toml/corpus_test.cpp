// Runs the TOML 1.1 part of the toml-test corpus: every valid document must parse to the
// expected tree, every invalid one must be refused. The settings reader differs from plain TOML
// only in accepting integer literals beyond 64 bits in the parsed document (each reader then
// classifies them); no file of the 1.1 list holds such a literal, so no file needs an exception.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "core/testing/testing.hpp"
#include "core/toml/parser.hpp"

namespace qm::tomldoc {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path corpus_root() { return testing::corpora_dir() / "toml-test" / "tests"; }

// A list file that cannot be opened gives an empty list and no error here; the minimum counts at
// the end of both tests turn that into a failure.
std::vector<std::string> corpus_list() {
    std::vector<std::string> out;
    std::ifstream in(corpus_root() / "files-toml-1.1.0");
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

std::string read_bytes(const fs::path& p) { return testing::read_file(p); }

// Parses one value literal the way the documents write it, to compare date-times and floats.
std::optional<Value> literal(const std::string& text) {
    // Wraps the literal in a one-line document, so the expected value is read by the same parser
    // as the document under test.
    Parsed p = parse("v = " + text + "\n");
    if (!p.ok()) return std::nullopt;
    return p.root.table.at("v");
}

std::optional<std::string> compare(const Value& v, const json& want, const std::string& where);

// The expected value is text whatever its type, so `type` decides how the two are compared.
// Returns nothing on a match, otherwise a message that starts with the path `where`.
std::optional<std::string> compare_leaf(const Value& v, const json& want, const std::string& where) {
    const std::string type = want.at("type").get<std::string>();
    const std::string text = want.at("value").get<std::string>();
    auto mismatch = [&](const std::string& got) {
        return std::optional<std::string>(where + ": got " + got + ", want " + type + " " + text);
    };
    if (type == "string") {
        if (v.kind != Kind::String || v.string != text) return mismatch(v.kind == Kind::String ? "\"" + v.string + "\"" : kind_name(v.kind));
    } else if (type == "integer") {
        // Compares decimal text, so a document's `0xff` matches an expected "255".
        if (v.kind != Kind::Integer || !v.integer.fits_i128() || to_decimal(v.integer.as_i128()) != text)
            return mismatch(kind_name(v.kind));
    } else if (type == "float") {
        if (v.kind != Kind::Float) return mismatch(kind_name(v.kind));
        std::string t = text;
        if (t == "+inf" || t == "inf") t = "inf";
        // Any spelling of nan is matched by any NaN, whatever its sign, because NaN compares
        // unequal even to itself.
        const double w = (t == "nan" || t == "+nan" || t == "-nan") ? NAN : std::strtod(t.c_str(), nullptr);
        const double g = v.floating.value;
        if (!(std::isnan(w) ? std::isnan(g) : g == w)) return mismatch(std::to_string(g));
    } else if (type == "bool") {
        if (v.kind != Kind::Boolean || (v.boolean ? "true" : "false") != text) return mismatch(kind_name(v.kind));
    } else {
        // Reached by every type not named above; an unknown type name then fails form_ok.
        if (v.kind != Kind::DateTime) return mismatch(kind_name(v.kind));
        std::optional<Value> w = literal(text);
        if (!w) return where + ": expected literal does not parse: " + text;
        const DateTime& a = v.datetime;
        const DateTime& b = w->datetime;
        // The type name fixes which parts must be present: `datetime` needs date, time and offset,
        // while `date-local` must have a date and no time.
        const bool form_ok = (type == "datetime" && a.date && a.time && a.offset_minutes) ||
                             (type == "datetime-local" && a.date && a.time && !a.offset_minutes) ||
                             (type == "date-local" && a.date && !a.time) ||
                             (type == "time-local" && !a.date && a.time);
        if (!form_ok || a.date != b.date || a.time != b.time || a.offset_minutes != b.offset_minutes)
            return mismatch(a.to_string());
    }
    return std::nullopt;
}

// Walks both trees together and returns the first difference. Arrays of tables need no case of
// their own, since the parser stores them as arrays too.
std::optional<std::string> compare(const Value& v, const json& want, const std::string& where) {
    if (want.is_array()) {
        if (v.kind != Kind::Array || v.array.size() != want.size()) return where + ": array shape differs";
        for (std::size_t i = 0; i < want.size(); ++i)
            if (auto d = compare(v.array[i], want[i], where + "[" + std::to_string(i) + "]")) return d;
        return std::nullopt;
    }
    // A leaf is an object with exactly the keys `type` and `value`, where `type` is a string. In a
    // document table that happens to use those two keys, `type` is itself an object, so it is
    // compared as a table.
    if (want.contains("type") && want.contains("value") && want.at("type").is_string() && want.size() == 2)
        return compare_leaf(v, want, where);
    if (v.kind != Kind::Table) return where + ": want a table, got " + kind_name(v.kind);
    // With equal sizes, finding every wanted key below also proves that the document has no extra
    // ones.
    if (v.table.size() != want.size()) return where + ": table has " + std::to_string(v.table.size()) + " keys, want " + std::to_string(want.size());
    for (const auto& [k, w] : want.items()) {
        auto it = v.table.find(k);
        if (it == v.table.end()) return where + ": missing key " + k;
        if (auto d = compare(it->second, w, where + "." + k)) return d;
    }
    return std::nullopt;
}

TEST(TomlCorpus, ValidDocumentsGiveTheExpectedTree) {
    int checked = 0;
    for (const std::string& f : corpus_list()) {
        // Keeps only the documents themselves; the matching .json file is derived from the name
        // further down.
        if (f.rfind("valid/", 0) != 0 || f.size() < 5 || f.substr(f.size() - 5) != ".toml") continue;
        const std::string text = read_bytes(corpus_root() / f);
        Parsed p = parse(text);
        // A refused document is reported and skipped, so one failure does not hide those that
        // follow.
        if (!p.ok()) {
            ADD_FAILURE() << f << ": refused: " << render_report(text, p.error->span, p.error->message);
            continue;
        }
        const std::string json_path = f.substr(0, f.size() - 5) + ".json";
        const json want = json::parse(read_bytes(corpus_root() / json_path));
        if (auto d = compare(p.root, want, f)) ADD_FAILURE() << *d;
        // Every valid corpus document also fits the plain tree of the repair (64-bit numbers).
        EXPECT_TRUE(parse_plain(text).ok()) << f;
        ++checked;
    }
    // Guards against passing with nothing checked, for instance when the corpus folder is absent.
    EXPECT_GT(checked, 200);
}

TEST(TomlCorpus, InvalidDocumentsAreRefused) {
    int checked = 0;
    for (const std::string& f : corpus_list()) {
        // Files are taken by their folder alone; being refused is enough, and the message is not
        // compared.
        if (f.rfind("invalid/", 0) != 0) continue;
        const std::string text = read_bytes(corpus_root() / f);
        Parsed p = parse(text);
        EXPECT_FALSE(p.ok()) << f << " was accepted";
        ++checked;
    }
    EXPECT_GT(checked, 300);
}

}  // namespace
}  // namespace qm::tomldoc
