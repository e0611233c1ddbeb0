// Tests of the compiled catalogues: the key sets and the quoted texts they must hold, the rules
// every text follows, exact lookups, and the build-time checks that guard translators' edits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/l10n/catalogs.hpp"
#include "app/l10n/l10n.hpp"
#include "app/l10n/product_site.hpp"
#include "core/testing/testing.hpp"

namespace qm::l10n {
namespace {

using testing::source_dir;

// Most tests loop over this list. A further language would have to be added here and in lang_name,
// which names everything that is not English "es".
const CatalogLang both_langs[] = {CatalogLang::en, CatalogLang::es};

// The result is also the first half of map keys such as "en shell" in the key set test, so it must
// stay spelt as it is there.
std::string lang_name(CatalogLang lang) { return lang == CatalogLang::en ? "en" : "es"; }

// The ordered set serves two purposes: std::set_difference needs sorted input, and a key that
// stood twice in a table would count once.
std::set<std::string> catalog_keys(CatalogLang lang, Namespace ns) {
    std::set<std::string> keys;
    for (const auto& e : catalog_table(lang, ns).entries) keys.emplace(e.key);
    return keys;
}

// Returns the names between braces in text order, repeats included: "{name} ({key})" gives "name",
// "key". Callers compare these vectors directly, so order and repeats matter unless they sort
// first.
std::vector<std::string> placeholders_of(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '{') continue;
        const auto close = text.find('}', i);
        // An unclosed brace ends the scan and the names found so far are returned, with no sign of
        // the problem. The shell test below therefore looks for unclosed braces itself.
        if (close == std::string_view::npos) break;
        out.emplace_back(text.substr(i + 1, close - i - 1));
        // Resumes at the closing brace, and the loop's own step moves past it. A second opening
        // brace before the close becomes part of the name: "{a{b}" gives "a{b".
        i = close;
    }
    return out;
}

// The fixture holds one text per line, so a line break is written there as a backslash and an n.
// Each pair shrinks to one character at p, and ++p then steps over the new line break. Other
// escapes stay as they are.
std::string unescape(std::string s) {
    for (std::size_t p = 0; (p = s.find("\\n", p)) != std::string::npos; ++p) s.replace(p, 2, "\n");
    return s;
}

// The keys each catalogue must hold, from testdata/catalog_keys.txt.
TEST(CatalogContract, KeySetsAndCountsMatchInBothLanguages) {
    std::ifstream in(source_dir() / "app/l10n/testdata/catalog_keys.txt");
    // Without this stop, an unreadable fixture would show up further down as every key being
    // unexpected.
    ASSERT_TRUE(in);
    std::map<std::string, std::set<std::string>> expected;  // "en shell" -> keys
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // A row is three fields separated by blanks. The key always goes into the English set, and
        // into the Spanish one only if the second field is exactly "es"; any other word there
        // marks a key with an English text only.
        std::istringstream fields(line);
        std::string en, es, key;
        fields >> en >> es >> key;
        // The namespace is the part before the first dot: "shell.hud.on" belongs to "shell".
        const std::string ns = key.substr(0, key.find('.'));
        expected["en " + ns].insert(key);
        if (es == "es") expected["es " + ns].insert(key);
    }
    // The totals are pinned apart from the fixture, so dropping a key from both a catalogue and
    // the fixture still fails. Spanish may hold fewer keys: 5 fewer in overlay and 6 fewer in
    // settings. Adding or removing a key means changing the fixture and these numbers together.
    const std::map<std::string, std::size_t> counts = {
        {"en shell", 345}, {"es shell", 345}, {"en overlay", 343}, {"es overlay", 338},
        {"en settings", 312}, {"es settings", 306}, {"en history", 84}, {"es history", 84}};
    for (Namespace ns : all_namespaces) {
        for (CatalogLang lang : both_langs) {
            const std::string name = lang_name(lang) + " " + std::string(namespace_name(ns));
            const auto actual = catalog_keys(lang, ns);
            // at() throws for a name without a total, so a new namespace needs its entries in
            // counts. expected[name] on the next line instead creates an empty set, which then
            // fails on its size.
            EXPECT_EQ(actual.size(), counts.at(name)) << name;
            EXPECT_EQ(expected[name].size(), counts.at(name)) << name << " (fixture)";
            std::vector<std::string> missing, extra;
            // The two differences run in opposite directions: first what the fixture lists and the
            // catalogue lacks, then what the catalogue holds beyond the fixture. The sizes alone
            // would not notice one key swapped for another.
            std::set_difference(expected[name].begin(), expected[name].end(), actual.begin(), actual.end(),
                                std::back_inserter(missing));
            std::set_difference(actual.begin(), actual.end(), expected[name].begin(), expected[name].end(),
                                std::back_inserter(extra));
            EXPECT_TRUE(missing.empty()) << name << " lacks " << ::testing::PrintToString(missing);
            EXPECT_TRUE(extra.empty()) << name << " has unexpected " << ::testing::PrintToString(extra);
        }
    }
}

TEST(CatalogContract, QuotedTextsAreExact) {
    std::ifstream in(source_dir() / "app/l10n/testdata/quoted_texts.tsv");
    ASSERT_TRUE(in);
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // Only the first two tabs separate fields; the rest of the line is the text. For a line
        // with "en", "shell.pin.close" and "Close Pin", t1 is 2 and t2 is 18, so the key takes 18
        // - 2 - 1 = 15 characters.
        const auto t1 = line.find('\t');
        const auto t2 = line.find('\t', t1 + 1);
        const std::string lang = line.substr(0, t1);
        const std::string key = line.substr(t1 + 1, t2 - t1 - 1);
        const std::string text = unescape(line.substr(t2 + 1));
        const auto ns = key.substr(0, key.find('.'));
        // Any prefix other than the first three is looked up in history, and any language other
        // than "es" in English, so a new namespace needs a branch of its own here.
        const Namespace n = ns == "shell" ? Namespace::shell
                            : ns == "overlay" ? Namespace::overlay
                            : ns == "settings" ? Namespace::settings
                                               : Namespace::history;
        const auto found = catalog_table(lang == "es" ? CatalogLang::es : CatalogLang::en, n).find(key);
        // This has to be an ASSERT, because the next line dereferences the result.
        ASSERT_TRUE(found.has_value()) << lang << " " << key;
        EXPECT_EQ(*found, text) << lang << " " << key;
        ++checked;
    }
    // A fixture that is empty or cut short would pass the loop without comparing much, so a
    // minimum number of lines is required.
    EXPECT_GT(checked, 900);
}

// Every key with texts in both languages carries the same placeholders, in the same order; only
// the two date labels move the day before the month in Spanish.
TEST(CatalogRules, SpanishTextsCarryTheEnglishPlaceholders) {
    // A key belongs here only while its two texts really differ in order: the test fails if a
    // listed key has the same order in both languages, just as it fails if an unlisted key
    // differs.
    const std::set<std::string_view> reordered = {"history.date.month_day", "history.date.month_day_year"};
    int with_placeholders = 0;
    for (Namespace ns : all_namespaces) {
        // Walks the Spanish entries and looks each one up in English. A key with only an English
        // text is never visited and is allowed; a Spanish key without an English one stops the
        // test.
        for (const auto& es : catalog_table(CatalogLang::es, ns).entries) {
            const auto en = catalog_table(CatalogLang::en, ns).find(es.key);
            ASSERT_TRUE(en.has_value()) << es.key << " has no English text";
            auto a = placeholders_of(*en);
            auto b = placeholders_of(es.text);
            if (!a.empty()) ++with_placeholders;
            // Sorting both sides reduces the comparison below to the same names the same number of
            // times. The unsorted lists are read again to prove that the order differs.
            if (reordered.count(es.key)) {
                std::sort(a.begin(), a.end());
                std::sort(b.begin(), b.end());
                EXPECT_NE(placeholders_of(*en), placeholders_of(es.text)) << es.key;
            }
            // This is stricter than the generator, which accepts "{m}: guarda {n}" for "Keep {n}
            // of {m}", as the last test shows. Here that pair would fail unless its key were
            // listed in reordered.
            EXPECT_EQ(a, b) << es.key << ": \"" << *en << "\" vs \"" << es.text << "\"";
        }
    }
    EXPECT_GT(with_placeholders, 100);
}

TEST(CatalogRules, KeyFormLengthsAndTexts) {
    // The lengths are the exact extremes found in each table, not limits. A new key shorter or
    // longer than the present ones, or the loss of the only key at an extreme, means changing the
    // numbers.
    struct Rule {
        Namespace ns;
        std::size_t min_key, max_key;
    };
    const Rule rules[] = {{Namespace::shell, 12, 36},
                          {Namespace::overlay, 10, 33},
                          {Namespace::settings, 12, 40},
                          {Namespace::history, 14, 31}};
    // The check against this set works both ways: a listed key must have an empty text wherever it
    // occurs, and every other key must have a text.
    const std::set<std::string_view> empty_ok = {"settings.capture.cursor.desc", "settings.recording.devices.desc",
                                                 "settings.recording.webcam_size.desc"};
    for (const Rule& r : rules) {
        for (CatalogLang lang : both_langs) {
            const CatalogTable& t = catalog_table(lang, r.ns);
            std::size_t shortest = 1000, longest = 0;
            for (const auto& e : t.entries) {
                shortest = std::min(shortest, e.key.size());
                longest = std::max(longest, e.key.size());
                EXPECT_TRUE(e.key.starts_with(std::string(namespace_name(r.ns)) + ".")) << e.key;
                for (char c : e.key) {
                    EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.') << e.key;
                }
                EXPECT_EQ(e.key.find(".."), std::string_view::npos) << e.key;
                EXPECT_EQ(e.text.empty(), empty_ok.count(e.key) == 1) << e.key;
                EXPECT_EQ(e.text.find_first_of("\t\r"), std::string_view::npos) << e.key;
                // The one text that may span several lines.
                if (e.key != "settings.capture.pattern.tokens") {
                    EXPECT_EQ(e.text.find('\n'), std::string_view::npos) << e.key;
                }
                // This suffix is " px", with its leading blank on purpose. Empty texts are left
                // out because front() and back() are undefined on an empty view.
                if (e.key != "overlay.px_suffix" && !e.text.empty()) {
                    EXPECT_NE(e.text.front(), ' ') << e.key;
                    EXPECT_NE(e.text.back(), ' ') << e.key;
                }
                EXPECT_EQ(e.text.find("@SITE@"), std::string_view::npos) << e.key;
            }
            // The Spanish overlay catalogue lacks the one 10-byte key.
            const std::size_t min_key = (r.ns == Namespace::overlay && lang == CatalogLang::es) ? 13 : r.min_key;
            EXPECT_EQ(shortest, min_key) << namespace_name(r.ns) << " " << lang_name(lang);
            EXPECT_EQ(longest, r.max_key) << namespace_name(r.ns) << " " << lang_name(lang);
        }
    }
}

TEST(CatalogRules, LongestTexts) {
    // Pairs compare by size first and by key second, so of two equally long texts the one with the
    // later key wins. Sizes are bytes of UTF-8: an accented Spanish letter counts as two.
    const auto longest = [](CatalogLang lang, Namespace ns) {
        std::pair<std::size_t, std::string_view> best{0, {}};
        for (const auto& e : catalog_table(lang, ns).entries) best = std::max(best, std::pair{e.text.size(), e.key});
        return best;
    };
    EXPECT_EQ(longest(CatalogLang::en, Namespace::overlay), (std::pair<std::size_t, std::string_view>{68, "overlay.error.render_body"}));
    EXPECT_EQ(longest(CatalogLang::es, Namespace::overlay), (std::pair<std::size_t, std::string_view>{76, "overlay.error.render_body"}));
    EXPECT_EQ(longest(CatalogLang::en, Namespace::settings), (std::pair<std::size_t, std::string_view>{110, "settings.capture.pattern.tokens"}));
}

TEST(CatalogRules, ShellProductNameAndPlaceholderCounts) {
    for (CatalogLang lang : both_langs) {
        int named = 0, with_placeholders = 0;
        for (const auto& e : catalog_table(lang, Namespace::shell).entries) {
            // Both sums add one per text, however many times the name or a placeholder occurs in
            // it. The totals are exact, so a new text with either one changes them, and they must
            // be the same in both languages.
            named += e.text.find("Quillmark") != std::string_view::npos;
            with_placeholders += !placeholders_of(e.text).empty();
            // No brace that does not open a placeholder.
            for (std::size_t i = 0; i < e.text.size(); ++i) {
                // placeholders_of stops silently at a brace that never closes, which would merely
                // lower the count above; this names the key at fault.
                if (e.text[i] == '{') {
                    EXPECT_NE(e.text.find('}', i), std::string_view::npos) << e.key;
                }
            }
        }
        EXPECT_EQ(named, 26) << lang_name(lang);
        EXPECT_EQ(with_placeholders, 41) << lang_name(lang);
    }
}

TEST(CatalogRules, OverlayPlaceholderKeysAndSettingsEllipses) {
    for (CatalogLang lang : both_langs) {
        int with_placeholders = 0;
        for (const auto& e : catalog_table(lang, Namespace::overlay).entries) with_placeholders += !placeholders_of(e.text).empty();
        // Four of the 39 have an English text only.
        EXPECT_EQ(with_placeholders, lang == CatalogLang::en ? 39 : 35) << lang_name(lang);

        // The set is compared whole, so a text that gains the ellipsis character fails as much as
        // a listed one that loses it. Three separate dots are refused everywhere in settings.
        std::set<std::string_view> ellipsis;
        for (const auto& e : catalog_table(lang, Namespace::settings).entries) {
            if (e.text.find("…") != std::string_view::npos) ellipsis.insert(e.key);
            EXPECT_EQ(e.text.find("..."), std::string_view::npos) << e.key;
        }
        EXPECT_EQ(ellipsis, (std::set<std::string_view>{"settings.history.choosing", "settings.history.pending_checking",
                                                         "settings.hotkeys.press_keys", "settings.hotkeys.snip_turning_off",
                                                         "settings.hotkeys.snip_turning_on", "settings.privacy.downloading",
                                                         "settings.privacy.installing", "settings.recording.scanning"}))
            << lang_name(lang);
    }
}

// The Settings window recognises a stored problem text by the phrase it contains, so within a
// language the phrases must not contain one another, and no template wording or action label may
// contain one.
TEST(CatalogRules, HotkeyPhrasesAreUnambiguous) {
    // Each word ends two keys: the phrase itself, such as "shell.hotkey.phrase.in_use", and the
    // template wording checked further down, such as "shell.hotkey.in_use".
    const char* kinds[] = {"invalid", "duplicate", "in_use", "not_registered"};
    for (CatalogLang lang : both_langs) {
        const CatalogTable& shell = catalog_table(lang, Namespace::shell);
        std::vector<std::string_view> phrases;
        for (const char* k : kinds) phrases.push_back(*shell.find(std::string("shell.hotkey.phrase.") + k));
        for (std::size_t i = 0; i < phrases.size(); ++i) {
            for (std::size_t j = 0; j < phrases.size(); ++j) {
                if (i != j) {
                    // Both orders of a pair are tried because containment runs one way: "already
                    // in use" contains "in use", but not the reverse. Two identical phrases fail
                    // as well.
                    EXPECT_EQ(phrases[i].find(phrases[j]), std::string_view::npos) << lang_name(lang);
                }
            }
        }
        for (const auto& e : shell.entries) {
            const bool is_template = e.key == "shell.hotkey.invalid" || e.key == "shell.hotkey.duplicate" ||
                                     e.key == "shell.hotkey.in_use" || e.key == "shell.hotkey.not_registered";
            const bool is_label = e.key.starts_with("shell.action.") && !e.key.ends_with(".desc");
            // Only templates and action labels are searched. The phrase entries have to be
            // skipped, since each contains its own phrase.
            if (!is_template && !is_label) continue;
            for (auto p : phrases) EXPECT_EQ(e.text.find(p), std::string_view::npos) << e.key << " holds \"" << p << "\"";
        }
    }
}

TEST(CatalogRules, ProductSiteIsTheBuildSetting) {
    // An empty string is found in every text, so without this check the searches below would prove
    // nothing.
    EXPECT_FALSE(product_site.empty());
    for (CatalogLang lang : both_langs) {
        for (auto [ns, key] : {std::pair{Namespace::shell, "shell.error.offline"},
                               std::pair{Namespace::shell, "shell.update.available.body"},
                               std::pair{Namespace::settings, "settings.privacy.updates.desc"}}) {
            EXPECT_NE(catalog_table(lang, ns).find(key)->find(product_site), std::string_view::npos) << key;
        }
    }
}

// The program runs on a Linux desktop: no text names another system or its facilities, as actor
// or as place; a copy installed by the distribution's package manager says that updates come
// from there. "Snap to Windows" means the windows on the screen.
TEST(CatalogRules, TextsNameNoOtherSystemsFacilities) {
    const std::set<std::string_view> exempt = {"settings.capture.snap"};
    // The search is case-sensitive, which is why some names stand here in two spellings and why
    // "windows" in lower case passes. "Win+" keeps its plus sign so that "Window" does not match.
    // Every word is tried in both languages.
    const std::vector<std::string_view> words = {
        "Windows", "Microsoft", "Win+", "Recycle Bin", "recycle bin", "Snipping Tool", "Task View", "Explorer",
        "Control Panel", "administrator",
        // The Spanish names of the same.
        "Papelera de reciclaje", "papelera de reciclaje", "Recortes", "Vista de tareas", "Explorador",
        "Panel de control", "administrador"};
    int checked = 0;
    for (Namespace ns : all_namespaces) {
        for (CatalogLang lang : both_langs) {
            for (const auto& e : catalog_table(lang, ns).entries) {
                if (exempt.count(e.key)) continue;
                ++checked;
                for (auto w : words) {
                    EXPECT_EQ(e.text.find(w), std::string_view::npos)
                        << lang_name(lang) << " " << e.key << " names \"" << w << "\": " << e.text;
                }
            }
        }
    }
    // The totals in the key set test add up to 2157 entries, less the exempt key in each language
    // that has it. The floor shows that the loops really went through the tables.
    EXPECT_GT(checked, 2000);
}

TEST(CatalogLookup, MatchesWholeKeysOnly) {
    struct Case {
        // A plain function pointer lets one table cover every lookup function. Since noexcept is
        // part of the type, a lookup that lost it would no longer compile here.
        std::optional<std::string_view> (*lookup)(std::string_view) noexcept;
        std::string_view key;
        std::optional<std::string_view> text;
    };
    // Most misses are near misses: a key cut short, with a character added, in another case,
    // without its prefix, or asked of the wrong namespace. Shell keys run from 12 to 36 bytes, so
    // the 11 and 37 byte keys fall just outside that range and "shell.abcdef" just inside.
    const Case cases[] = {
        {catalog_en_shell, "shell.hud.on", "{name} On"},
        {catalog_en_shell, "shell.action.selected_paragraph.desc", "Capture the paragraphs around the highlighted text."},
        {catalog_en_shell, "shell.hud.o", std::nullopt},
        {catalog_en_shell, "Shell.hud.on", std::nullopt},
        {catalog_en_shell, "shell.hud.on ", std::nullopt},
        {catalog_en_shell, "hud.on", std::nullopt},
        {catalog_en_shell, "shell.abcdef", std::nullopt},                          // 12 bytes, no such key
        {catalog_en_shell, "shell.12345", std::nullopt},                           // 11 bytes
        {catalog_en_shell, "shell.action.selected_paragraph.descx", std::nullopt},  // 37 bytes
        {catalog_en_shell, "shell.pin.close", "Close Pin"},
        {catalog_en_shell, "shell.pin.close.tip", "Close Pin (Esc)"},
        {catalog_en_shell, "overlay.tool.arrow", std::nullopt},
        {catalog_es_shell, "overlay.tool.arrow", std::nullopt},
        {catalog_es_shell, "shell.hud.mic", "Mic"},
        {catalog_es_shell, "shell.trim.hint.second", "1 s"},
        {catalog_en_shell, "", std::nullopt},
        {catalog_en_overlay, "overlay.px", "{n} px"},
        {catalog_es_overlay, "overlay.px", std::nullopt},
        {catalog_en_overlay, "overlay.px_suffix", " px"},
        {catalog_es_overlay, "overlay.px_suffix", std::nullopt},
        {catalog_en_overlay, "overlay.keys.k.shift_drag_outside", "Shift+Drag Outside"},
        {catalog_es_overlay, "overlay.keys.k.shift_drag_outside", "Shift+arrastrar fuera"},
        {catalog_en_overlay, "overlay.tip.copy", "Copy to Clipboard (Enter)"},
        {catalog_en_overlay, "overlay.tip.copy_text", "Copy Text ({key})"},
        {catalog_en_overlay, "overlay.tip.copy_text_no_ocr", "Copy Text (Needs OCR Language)"},
        {catalog_en_overlay, "overlay.mode.tip_key", "{name} ({key})"},
        {catalog_en_overlay, "overlay.mode.tip.region", "Region Capture"},
        {catalog_en_overlay, "overlay.mode.tip", std::nullopt},
        {catalog_en_overlay, "overlay.mode.tip.", std::nullopt},
        {catalog_en_overlay, "overlay.Mode.a11y", std::nullopt},
        {catalog_en_settings, "settings.nav", std::nullopt},
        {catalog_en_settings, "settings.nav.general.", std::nullopt},
        {catalog_en_settings, "Settings.nav.general", std::nullopt},
        {catalog_en_settings, "settings.recording.devices.desc", ""},
        {catalog_es_settings, "settings.recording.devices.desc", std::nullopt},
        {catalog_es_settings, "settings.language.es", std::nullopt},
        {catalog_en_history, "history.month.9", "Sep"},
        {catalog_es_history, "history.month.9", "sept"},
    };
    // Comparing optionals keeps an empty text apart from a missing key:
    // "settings.recording.devices.desc" gives "" in English and nullopt in Spanish.
    for (const Case& c : cases) EXPECT_EQ(c.lookup(c.key), c.text) << "key \"" << c.key << "\"";
}

TEST(CatalogLookup, GifSummaryCountsBytes) {
    // The size is in bytes, not characters, so any character outside ASCII counts as two or more.
    EXPECT_EQ(catalog_en_shell("shell.hud.gif")->size(), 49u);
}

// The generator refuses catalogues a translator broke, naming the file and key.
TEST(CatalogGenerator, RejectsBrokenCatalogues) {
    const auto generator = testing::bin_dir().parent_path() / "gen" / "qm_l10n_catalog_gen";
    // The generator is a separate program of the build, so a build without it skips this test
    // rather than failing it.
    if (!std::filesystem::exists(generator)) GTEST_SKIP() << "generator not built at " << generator;

    // The English shell text stays the same in every case; only the Spanish one varies.
    const std::string good_en = "\"shell.a\" = \"Keep {n} of {m}\"\n";
    struct Case {
        std::string es;
        std::string complaint;  // empty: accepted
    };
    // The first case is the control: the same placeholders in another order are accepted. In the
    // tab case the file holds a backslash and a t, so the complaint concerns the decoded text and
    // not the raw line.
    const Case cases[] = {
        {"\"shell.a\" = \"{m}: guarda {n}\"\n", ""},
        {"\"shell.a\" = \"Guarda {n}\"\n", "placeholders differ"},
        {"\"shell.a\" = \"Guarda {n} de {x}\"\n", "placeholders differ"},
        {"\"shell.b\" = \"Nuevo\"\n", "has no English text"},
        {"\"overlay.a\" = \"Otro\"\n", "not a key of the namespace"},
        {"\"shell.A\" = \"Mayúscula\"\n", "not a key of the namespace"},
        {"shell.a = \"sin comillas\"\n", "not a string"},
        {"\"shell.a\" = \"tab\\there {n} {m}\"\n", "tab or carriage return"},
        {"\"shell.a\" = \"unterminated\n", "line 1"},
    };
    for (const Case& c : cases) {
        // A fresh directory for each case keeps output and messages of an earlier run from being
        // read as those of this one.
        testing::TempDir dir;
        for (const char* lang : {"en", "es"}) {
            for (const char* ns : {"shell", "overlay", "settings", "history"}) {
                // All eight files are written, each with one valid entry unless it is a shell
                // file, so that the Spanish shell text is the only possible cause of a complaint.
                std::string text = std::string("\"") + ns + ".x\" = \"x\"\n";
                if (std::string(ns) == "shell") text = std::string(lang) == "en" ? good_en : c.es;
                std::filesystem::create_directories(dir / lang);
                testing::write_file(dir / lang / (std::string(ns) + ".toml"), text);
            }
        }
        const std::string cmd = generator.string() + " --site example.org --out " + (dir / "out.cpp").string() + " " +
                                dir.path().string() + " 2> " + (dir / "err.txt").string();
        // std::system returns after the command has ended, so the redirected messages are complete
        // when they are read.
        const int status = std::system(cmd.c_str());
        const std::string err = testing::read_file(dir / "err.txt");
        if (c.complaint.empty()) {
            EXPECT_EQ(status, 0) << c.es << err;
        } else {
            // A generator that crashed or could not be started would also give a nonzero status,
            // so the message is checked as well to show that the catalogue was refused for the
            // expected reason.
            EXPECT_NE(status, 0) << c.es;
            EXPECT_NE(err.find(c.complaint), std::string::npos) << c.es << " gave: " << err;
        }
    }
}

}  // namespace
}  // namespace qm::l10n
