// The desktop's accessibility preferences (from a settings portal on a private bus), their
// one-second cache, history tile descriptions and search-box names.
#include "app/a11y/a11y.hpp"

#include <gtest/gtest.h>

#include <dbus/dbus.h>

#include <atomic>
#include <map>
#include <thread>

#include "app/gui/headless_backend.hpp"
#include "app/l10n/l10n.hpp"
#include "core/testing/testing.hpp"
#include "history/store.hpp"
#include "platform/testing/session_bus.hpp"

namespace qm::a11y {
namespace {

// Each row gives one reading, its fields in the order text scaling, contrast, high contrast,
// colour scheme, followed by the expected scale and whether high contrast is on. The scales 1.0,
// 1.5 and 2.25 are exact as floats, so comparing with EXPECT_EQ is sound.
TEST(A11yPrefs, FromDesktopReadings) {
    struct Case {
        DesktopReading in;
        float scale;
        bool high;
    };
    // NaN is a value that is present but fails every ordering comparison, so a plain clamp would
    // let it through. Its row asks for 1.0, as for an absent scale.
    const double nan = std::nan("");
    // The scale rows cover both ends of the clamp: 0.8 rises to 1.0 and 3.0 falls to 2.25. In the
    // contrast rows either source is enough by itself, contrast 1 or the boolean true, while
    // contrast 2 does not count as high.
    const Case cases[] = {
        {{1.5, {}, {}, {}}, 1.5f, false},  {{1.0, {}, {}, {}}, 1.0f, false},
        {{0.8, {}, {}, {}}, 1.0f, false},  {{3.0, {}, {}, {}}, 2.25f, false},
        {{nan, {}, {}, {}}, 1.0f, false},  {{}, 1.0f, false},
        {{{}, 1, {}, {}}, 1.0f, true},     {{{}, 0, false, {}}, 1.0f, false},
        {{{}, {}, true, {}}, 1.0f, true},  {{{}, 2, {}, {}}, 1.0f, false},
    };
    for (const auto& c : cases) {
        const SystemA11yPrefs p = prefs_from(c.in);
        EXPECT_EQ(p.text_scale, c.scale);
        EXPECT_EQ(p.high_contrast.has_value(), c.high);
    }
    // Dark colours for colour scheme 1, light ones otherwise.
    DesktopReading dark{{}, 1, {}, 1};
    // Contrast 1 in both readings is what makes `high_contrast` present. The readings differ only
    // in their colour scheme, so the palettes compared here come from that field alone.
    EXPECT_EQ(prefs_from(dark).high_contrast->highlight, (Rgb{0x1A, 0xEB, 0xFF}));
    EXPECT_EQ(prefs_from(dark).high_contrast->hot_light, (Rgb{0xFF, 0xFF, 0x00}));
    DesktopReading light{{}, 1, {}, 0};
    EXPECT_EQ(prefs_from(light).high_contrast->window, (Rgb{255, 255, 255}));
    EXPECT_EQ(prefs_from(light).high_contrast->gray_text, (Rgb{0x59, 0x59, 0x59}));
}

// Call by call, the reader runs at 1000 (first read), not at 1000.999 or 995, once on the other
// thread (second) and again at 1001 (third). The first call needs a thread whose cache holds no
// answer from later than 999, or it would get that answer instead of 1.25.
TEST(A11yPrefs, OneSecondCachePerThread) {
    double scale = 1.25;
    int reads = 0;
    auto read = [&] {
        ++reads;
        return DesktopReading{scale, {}, {}, {}};
    };
    const double t0 = 1000;
    EXPECT_EQ(system_prefs_with(t0, read).text_scale, 1.25f);
    scale = 2.0;
    EXPECT_EQ(system_prefs_with(t0 + 0.999, read).text_scale, 1.25f);  // within the second
    // The reader would now give 2.0, so 1.25 shows that an earlier time neither expires the cached
    // answer nor triggers a read.
    EXPECT_EQ(system_prefs_with(t0 - 5, read).text_scale, 1.25f);      // a clock gone back
    float other = 0;
    // The join makes the thread's writes to `other` and `reads` visible before they are used
    // below, which is why plain variables captured by reference are enough.
    std::thread([&] { other = system_prefs_with(t0 + 0.5, read).text_scale; }).join();
    EXPECT_EQ(other, 2.0f);  // another thread reads afresh
    // Exactly one second is no longer "less than a second", so this call reads again. It also
    // shows that the hit at 1000.999 did not renew the cached answer's age.
    EXPECT_EQ(system_prefs_with(t0 + 1.0, read).text_scale, 2.0f);
    EXPECT_EQ(reads, 3);
}

// A session bus of the test's own with a settings portal that answers from a table.
class FakePortal {
public:
    using Value = std::variant<double, uint32_t, bool>;
    // The table is filled before the service starts, because `values_` is declared before `bus_`.
    // The handler captures `this`, so the object has to stay where it was built for as long as the
    // bus runs.
    explicit FakePortal(std::map<std::pair<std::string, std::string>, Value> values) : values_(std::move(values)) {
        bus_.serve({"org.freedesktop.portal.Desktop"}, [this](DBusMessage* m) { return answer(m); });
    }

private:
    // Each path returns a newly created message, either an error or a method return, and passes
    // its reference to the caller without releasing it here.
    DBusMessage* answer(DBusMessage* m) {
        if (!dbus_message_is_method_call(m, "org.freedesktop.portal.Settings", "ReadOne"))
            return dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_METHOD, "no such method");
        // The strings are borrowed from `m` and must not be freed. Both pointers start as null
        // because the call leaves them unset when the arguments do not match, and a std::string
        // cannot be built from null.
        const char *ns = nullptr, *key = nullptr;
        dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &ns, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID);
        auto it = values_.find({ns ? ns : "", key ? key : ""});
        // A setting missing from the table is answered with an error, not a default value. This is
        // how the tests produce the absent fields of a DesktopReading.
        if (it == values_.end()) return dbus_message_new_error(m, "org.freedesktop.portal.Error.NotFound", "no such setting");
        DBusMessage* reply = dbus_message_new_method_return(m);
        DBusMessageIter i, var;
        dbus_message_iter_init_append(reply, &i);
        // The alternative held by the table's value picks the D-Bus type on the wire, so a test
        // controls the type simply by what it stores.
        std::visit(
            [&](auto v) {
                using T = decltype(v);
                const int type = std::is_same_v<T, double> ? DBUS_TYPE_DOUBLE
                                 : std::is_same_v<T, bool> ? DBUS_TYPE_BOOLEAN
                                                           : DBUS_TYPE_UINT32;
                // The container's signature is passed as a C string, so the single type code needs
                // its terminating zero.
                const char sig[2] = {char(type), 0};
                dbus_message_iter_open_container(&i, DBUS_TYPE_VARIANT, sig, &var);
                // libdbus reads a BOOLEAN through a `dbus_bool_t`, which is wider than a C++ bool.
                // Passing the address of `v` directly would make it read past the variable.
                if constexpr (std::is_same_v<T, bool>) {
                    dbus_bool_t b = v;
                    dbus_message_iter_append_basic(&var, type, &b);
                } else {
                    dbus_message_iter_append_basic(&var, type, &v);
                }
                // The variant has to be closed before the reply is complete; until then the outer
                // iterator must not be used.
                dbus_message_iter_close_container(&i, &var);
            },
            it->second);
        return reply;
    }

    std::map<std::pair<std::string, std::string>, Value> values_;
    qm::testing::PrivateSessionBus bus_;  // last: its service stops before the table goes
};

// Each portal lives in a block of its own, so its bus is gone before the next case starts.
TEST(A11yPrefs, ReadFromTheSettingsPortal) {
    {
        // The casts select the uint32_t alternative, so that answer() sends these two as UINT32.
        // The high-contrast key is left out on purpose: its lookup fails and the field must stay
        // absent.
        FakePortal portal({{{"org.gnome.desktop.interface", "text-scaling-factor"}, 1.5},
                           {{"org.freedesktop.appearance", "contrast"}, uint32_t(1)},
                           {{"org.freedesktop.appearance", "color-scheme"}, uint32_t(1)}});
        const DesktopReading r = read_desktop();
        EXPECT_EQ(r.text_scaling, 1.5);
        EXPECT_EQ(r.contrast, 1u);
        EXPECT_EQ(r.high_contrast, std::nullopt);
        const SystemA11yPrefs p = prefs_from(r);
        EXPECT_EQ(p.text_scale, 1.5f);
        // ASSERT rather than EXPECT, since the next line dereferences the optional.
        ASSERT_TRUE(p.high_contrast);
        EXPECT_EQ(p.high_contrast->window, (Rgb{0, 0, 0}));
    }
    {
        // Contrast is not in this table, so the boolean setting alone has to turn high contrast
        // on.
        FakePortal portal({{{"org.gnome.desktop.a11y.interface", "high-contrast"}, true}});
        EXPECT_TRUE(prefs_from(read_desktop()).high_contrast);
    }
    // No bus at all: text scale 1.0, high contrast off.
    qm::testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    EXPECT_EQ(prefs_from(read_desktop()), SystemA11yPrefs{});
}

TEST(A11yLabels, HistoryItemSources) {
    history::HistoryItem item;
    item.path = "/pics/shot 1.png";
    item.width = 1920;
    item.height = 1080;
    struct Case {
        const char *title, *app, *want;
    };
    // The source is the first of title, app and file name that is not blank. Blankness only
    // decides whether a text is passed over: "   " and a tab are skipped, but the title "
    // Indented" keeps its leading spaces.
    const Case cases[] = {
        {"Report", "Editor", "Report, 1920 by 1080, Today at 9:41 AM"},
        {"   ", "Editor", "Editor, 1920 by 1080, Today at 9:41 AM"},
        {"", "\t", "shot 1.png, 1920 by 1080, Today at 9:41 AM"},
        {"  Indented", "Editor", "  Indented, 1920 by 1080, Today at 9:41 AM"},
    };
    gui::Response resp;
    // Disabled differs from the default of Description, so the check below fails unless the value
    // is taken from the response.
    resp.enabled = false;
    for (const auto& c : cases) {
        item.window_title = c.title;
        item.app = c.app;
        const Description d = history_item_label(gui::Role::ListItem, resp, item, true, "Today at 9:41 AM");
        EXPECT_EQ(d.label, c.want);
        EXPECT_EQ(d.role, gui::Role::ListItem);
        EXPECT_FALSE(d.enabled);
        EXPECT_EQ(d.selected, true);
    }
    // The word between the sizes follows the language, while the date text is passed through as
    // given. English is set again afterwards so that the Spanish setting does not carry over into
    // later tests.
    l10n::set_language("es");
    item.window_title = "Informe";
    EXPECT_EQ(history_item_label(gui::Role::ListItem, resp, item, false, "hoy").label, "Informe, 1920 por 1080, hoy");
    l10n::set_language("en");
}

TEST(A11yLabels, SearchBoxTakesItsHintWhileOutputIsOn) {
    double now = 0;
    gui::Context ctx([&] { return now; });
    gui::HeadlessBackend backend(ctx);
    gui::ViewportRegistry registry(ctx, backend);
    const gui::Id named = gui::make_id("named"), bare = gui::make_id("bare");
    // Runs one frame and returns a copy of the nodes of its last pass, so the result stays valid
    // when the next frame adds passes.
    auto pass = [&] {
        ctx.begin_frame();
        ctx.show_viewport_immediate(gui::make_id("v"), {}, [&](gui::Context& c) {
            c.widget_info(named, gui::Role::TextEdit, "Search history", {});
            // There is no node to fill in while the output is off, hence the test of the pointer.
            // The placeholder has to be set before copy_node_text() looks for it.
            if (auto* n = c.widget_info(bare, gui::Role::TextEdit, "", {})) n->placeholder = "Search settings";
            copy_node_text(c, named);
            copy_node_text(c, bare);
        });
        ctx.end_frame();
        return backend.passes().back().a11y_nodes;
    };
    EXPECT_TRUE(pass().empty());  // output off: no nodes to name
    ctx.set_a11y_output(true);
    // The second round shows that nodes do not pile up from frame to frame. The three are the
    // window's own node, then the two boxes in the order they were described.
    for (int i = 0; i < 2; ++i) {
        const auto nodes = pass();
        ASSERT_EQ(nodes.size(), 3u);
        EXPECT_EQ(nodes[1].label, "Search history");
        EXPECT_EQ(nodes[2].label, "Search settings");
    }
}

}  // namespace
}  // namespace qm::a11y
