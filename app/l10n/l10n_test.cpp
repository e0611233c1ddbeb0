// Tests of text lookup: fallbacks, the pseudo-locale, placeholder filling and the language choice.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "app/l10n/l10n.hpp"
#include "core/testing/testing.hpp"

namespace qm::l10n {
namespace {

// Restores English after each test, since the language is process-wide.
class Lookup : public ::testing::Test {
protected:
    // GoogleTest runs this after a failed test too, so one failure cannot leave another language
    // to the tests that follow.
    void TearDown() override { set_language("en"); }
};

// Goes through `tr_in` with the language given, so no row depends on the current language or on
// the row before it.
TEST_F(Lookup, FallbacksByLanguage) {
    struct Case {
        Language lang;
        std::string_view key;
        std::string_view text;
    };
    // The padding counts the blank as its first character and rounds up: "Today" has 5 characters,
    // 35 % is 1.75, so 2 are added, a blank and one tilde. A placeholder does not count: in "{n}
    // FPS" only the 4 characters after it do, and 1.4 again gives 2.
    const Case cases[] = {
        {Language::english, "history.date.today", "Today"},
        {Language::spanish, "history.date.today", "Hoy"},
        {Language::pseudo, "history.date.today", "[Ŧóđáý ~]"},
        // Unknown keys of a known namespace come back as themselves, decorated in the pseudo-locale
        // (12 visible characters give a blank and four tildes).
        {Language::english, "history.nope", "history.nope"},
        {Language::spanish, "history.nope", "history.nope"},
        {Language::pseudo, "history.nope", "[ĥíšŧóŕý.ñóþé ~~~~]"},
        // No namespace, or one of no catalogue.
        {Language::english, "nodots", "nodots"},
        {Language::spanish, "tray.quit", "tray.quit"},
        {Language::english, "tray.quit", "tray.quit"},
        // The empty key is the empty text everywhere, without brackets in the pseudo-locale.
        {Language::english, "", ""},
        {Language::spanish, "", ""},
        {Language::pseudo, "", ""},
        // Spanish falls back to English for keys with an English text only.
        {Language::spanish, "overlay.px_suffix", " px"},
        {Language::spanish, "overlay.measure.main", "{dx} × {dy} px · {len} px · {deg}°"},
        {Language::spanish, "overlay.measure.logical", "{dx} × {dy} · {len} al {pct}%"},
        {Language::spanish, "settings.language.es", "Español"},
        {Language::spanish, "settings.language.en", "English"},
        {Language::spanish, "settings.language.system", "Predeterminado del sistema"},
        {Language::spanish, "settings.nav.hotkeys", "Atajos de teclado"},
        {Language::spanish, "settings.nav.editor", "Editor"},
        // Empty entries are found: their empty text, never the key.
        {Language::english, "settings.recording.devices.desc", ""},
        {Language::spanish, "settings.recording.devices.desc", ""},
        {Language::pseudo, "settings.capture.cursor.desc", ""},
        {Language::spanish, "settings.recording.webcam_size.desc", ""},
        // Exact keys only.
        {Language::english, "settings.nav", "settings.nav"},
        {Language::spanish, "settings.nav.general.", "settings.nav.general."},
        {Language::spanish, "Settings.nav.general", "Settings.nav.general"},
        {Language::pseudo, "settings.fps", "[{n} ƑÞŠ ~]"},
        {Language::english, "overlay.notice.copied_hex", "Copied {hex}"},
        {Language::spanish, "overlay.notice.copied_hex", "{hex} copiado"},
    };
    for (const Case& c : cases) {
        // `Language` is a scoped enum and does not convert to a number by itself, so the message
        // casts it.
        EXPECT_EQ(tr_in(c.lang, c.key), c.text) << "key \"" << c.key << "\" in language " << int(c.lang);
    }
}

TEST_F(Lookup, TrFollowsSetLanguage) {
    set_language("es");
    EXPECT_EQ(language(), Language::spanish);
    EXPECT_EQ(tr("history.date.today"), "Hoy");
    set_language("pseudo");
    EXPECT_EQ(tr("history.date.today"), "[Ŧóđáý ~]");
    set_language("en");
    EXPECT_EQ(tr("history.date.today"), "Today");
    // Still English from the call above. The result holds strings of its own, so it is compared by
    // value and not by address.
    EXPECT_EQ(tr_pair("history.date.today", "history.date.any"), (std::pair<std::string, std::string>{"Today", "Any Time"}));
}

// Switches the language between two lookups of one key, to show that a change of language does not
// discard a stored pseudo text.
TEST_F(Lookup, PseudoTextIsBuiltOnceAndKept) {
    const std::string_view first = tr_in(Language::pseudo, "history.date.week");
    set_language("en");
    set_language("pseudo");
    const std::string_view again = tr("history.date.week");
    // Compares addresses, because a text built a second time would have equal characters and pass
    // a comparison by value.
    EXPECT_EQ(first.data(), again.data());
    EXPECT_EQ(again, "[Ĺášŧ 7 Đáýš ~~~]");

    // Many threads asking at once all get the one stored text.
    std::vector<const char*> seen(8);
    // `seen` has its full size before the first thread starts. Each thread writes just its own
    // element and the vector never moves, so no lock is needed.
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = tr_in(Language::pseudo, "history.date.year").data(); });
    }
    // Joining comes before reading: it ends the threads' use of `seen` and makes their writes
    // visible here.
    for (auto& t : threads) t.join();
    for (const char* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(PseudoText, Table) {
    struct Case {
        std::string_view english, pseudo;
    };
    // The padding is at least the blank, even for the empty text. "{n} captures" counts the 9
    // characters after the placeholder, 3.15 rounded up to 4: a blank and three tildes. In "Café
    // 1/2 {x" the unclosed brace is plain text, so all 11 characters count and the x is accented.
    // A letter outside ASCII, like the é, stays as it is.
    const Case cases[] = {
        {"A", "[Á ]"},
        {"Ok", "[Óķ ]"},
        {"Open", "[Óþéñ ~]"},
        {"{n} captures", "[{n} çáþŧúŕéš ~~~]"},
        {"{month} {day}", "[{month} {day} ]"},
        {"Café 1/2 {x", "[Çáƒé 1/2 {x ~~~]"},
        {"a}b", "[á}ƀ ~]"},
        {"", "[ ]"},
        {"abcdefghijklmnopqrstuvwxyz", "[áƀçđéƒĝĥíĵķĺɱñóþǫŕšŧúṽŵẋýž ~~~~~~~~~]"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "[ÁƁÇĐÉƑĜĤÍĴĶĹṀÑÓÞǪŔŠŦÚṼŴẊÝŽ ~~~~~~~~~]"},
        {"{yyyy}\nDate", "[{yyyy}\nĐáŧé ~]"},
    };
    for (const Case& c : cases) EXPECT_EQ(pseudo_text(c.english), c.pseudo) << c.english;
}

TEST(FillPlaceholders, Table) {
    struct Case {
        std::string_view text;
        std::vector<Placeholder> pairs;
        std::string_view result;
    };
    // Pairs are applied one after the other: in "{a}{b}" the first pair gives "{b}{b}" and the
    // second turns both into "xx". A value that contains its own placeholder is not filled again,
    // or "{a}" would never end. Names match whole and by case, so "a" leaves "{aa}" alone and "n"
    // leaves "{N}".
    const Case cases[] = {
        {"{n} of {n}", {{"n", 3}}, "3 of 3"},
        {"{x} {y}", {{"y", 1}}, "{x} 1"},
        {"{a}{b}", {{"a", "{b}"}, {"b", "x"}}, "xx"},
        {"{a}", {{"a", "{a}"}}, "{a}"},
        {"{aa}{a}", {{"a", "1"}}, "{aa}1"},
        {"no placeholders", {}, "no placeholders"},
        {"{ {n} }", {{"n", "x"}}, "{ x }"},
        {"{N}", {{"n", "x"}}, "{N}"},
        {"Opacity {pct}%", {{"pct", 75}}, "Opacity 75%"},
    };
    for (const Case& c : cases) EXPECT_EQ(fill_placeholders(c.text, c.pairs), c.result) << c.text;
}

TEST(FillPlaceholders, ValuesOfEveryTextForm) {
    const std::string owned = "owned";
    // Reaches each branch of `Placeholder::text_form`: strings and views are copied, the path goes
    // through `string()`, which adds no quotes around the blank, and the numbers are formatted by
    // fmt.
    EXPECT_EQ(fill_placeholders("{a} {b} {c} {d} {e}", {{"a", 1.5},
                                                         {"b", std::filesystem::path("/tmp/x y.png")},
                                                         {"c", owned},
                                                         {"d", std::string_view("view")},
                                                         {"e", -7}}),
              "1.5 /tmp/x y.png owned view -7");
}

TEST(FillPlaceholders, HotkeyDuplicateFillsBothOthers) {
    // One pair fills its placeholder wherever it stands, so "Region" appears twice in the result
    // though it is given once.
    EXPECT_EQ(fill_placeholders(tr_in(Language::english, "shell.hotkey.duplicate"),
                                {{"key", "Ctrl+A"}, {"phrase", "is set for both"}, {"other", "Region"}, {"action", "Window"}}),
              "Ctrl+A is set for both Region and Window. Only Region works. Change one in Settings > Hotkeys.");
    // One list may mix value types, here a number and a text, since each pair turns its value into
    // a string when it is built.
    EXPECT_EQ(fill_placeholders(tr_in(Language::english, "settings.history.pending"), {{"n", 5}, {"size", "1.2 MB"}}),
              "Applying this permanently deletes 5 captures (1.2 MB) now.");
}

TEST(LanguageChoice, FromSettingAndSystemLocale) {
    struct Case {
        std::string_view setting, system;
        Language expected;
    };
    // The language code must be exactly "es", in any case, ending at the end of the text or at "_"
    // or "-"; "spa", "e" and " es" with its leading blank all fail. A setting that names a locale
    // decides alone: "fr" gives English even where the system locale is Spanish.
    const Case cases[] = {
        {"ES", "en_US", Language::spanish},
        {"es_MX", "", Language::spanish},
        {"es-419", "", Language::spanish},
        {"en-US", "es_ES", Language::english},
        {"fr", "es_ES", Language::english},
        {"spanish", "", Language::english},
        {" es", "", Language::english},
        {"spa", "", Language::english},
        {"e", "", Language::english},
        {"Pseudo", "es_ES", Language::pseudo},
        {"PSEUDO", "", Language::pseudo},
        {"", "es_AR", Language::spanish},
        {"System", "es", Language::spanish},
        {"system", "en_GB", Language::english},
        {"system", "", Language::english},
        {"system", "C", Language::english},
        // The pseudo-locale is never reached through the system locale.
        {"system", "pseudo", Language::english},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(language_for(c.setting, c.system), c.expected) << "\"" << c.setting << "\" with \"" << c.system << "\"";
    }
}

TEST(LanguageChoice, SystemLocaleFromEnvironment) {
    struct Case {
        // No value means the variable is unset, "" means it is set but empty. Both must be passed
        // over in favour of the next variable.
        std::optional<std::string> lc_all, lc_messages, lang;
        std::string name;
    };
    const Case cases[] = {
        {"es_ES.UTF-8", "en_US.UTF-8", "fr_FR", "es_ES"},
        {std::nullopt, "es_MX.UTF-8@euro", "en_US", "es_MX"},
        {"", "", "es.utf8", "es"},
        {"", std::nullopt, "C", "C"},
        {std::nullopt, std::nullopt, std::nullopt, ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        // Every row controls all three variables, since any one left alone would let the
        // environment of the machine running the test decide the result.
        testing::ScopedEnv a("LC_ALL", c.lc_all), b("LC_MESSAGES", c.lc_messages), l("LANG", c.lang);
        EXPECT_EQ(system_locale_name(), c.name);
    }
    {
        // LC_ALL has to be unset here, because it is read before LC_MESSAGES and would win.
        testing::ScopedEnv a("LC_ALL", std::nullopt), b("LC_MESSAGES", std::string("es_ES.UTF-8")), l("LANG", std::nullopt);
        set_language("system");
        EXPECT_EQ(language(), Language::spanish);
        set_language("");
        EXPECT_EQ(language(), Language::spanish);
        // A named locale wins over the Spanish environment. It also puts the process-wide language
        // back to English, which no fixture does for this test.
        set_language("en");
        EXPECT_EQ(language(), Language::english);
    }
    {
        // LC_ALL decides although it names a language without a catalogue: German gives English,
        // and the Spanish LC_MESSAGES is not tried next. LANG can stay as it is, being read last.
        testing::ScopedEnv a("LC_ALL", std::string("de_DE.UTF-8")), b("LC_MESSAGES", std::string("es_ES.UTF-8"));
        set_language("System");
        EXPECT_EQ(language(), Language::english);
    }
}

}  // namespace
}  // namespace qm::l10n
