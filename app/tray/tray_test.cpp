// The tray menu and icon on a fake tray facility: the menu in order with its hotkeys, the
// status line, icon sizes and tints, the update item, recording labels and badge, the save
// animation, the failures of the start and the bridges.
#include <gtest/gtest.h>

#include <thread>

#include "app/l10n/l10n.hpp"
#include <string>

#include "app/cli/cli.hpp"
#include "app/tray/tray.hpp"
#include "core/base/log.hpp"

namespace qm::tray {
namespace {

using namespace std::chrono_literals;

// Built from cli::kVersion, so the expected status lines follow the program's version instead of
// repeating a number.
const std::string kProductLine = "Quillmark " + std::string(cli::kVersion);
using tray_icon::MenuItem;

// What the fake icon was last told. FakeDesktop and FakeIcon share it through a shared_ptr, so a
// test can still read it after the tray and its icon are destroyed.
struct IconRecord {
    std::vector<MenuItem> menu;
    std::vector<tray_icon::Icon> icons;  // every icon set, the first at creation
    std::string tooltip;
    // Starts true before any icon exists and only FakeIcon's destructor clears it, so false means
    // that an icon was created and then removed.
    bool alive = true;
};

// Stands in for the platform icon: the menu is overwritten on each change, while the icons pile up
// so that tests can count redraws.
class FakeIcon final : public tray_icon::TrayIcon {
public:
    explicit FakeIcon(std::shared_ptr<IconRecord> r) : r_(std::move(r)) {}
    ~FakeIcon() override { r_->alive = false; }
    void set_menu(std::vector<MenuItem> menu) override { r_->menu = std::move(menu); }
    void set_icon(tray_icon::Icon icon) override { r_->icons.push_back(std::move(icon)); }
    // The sending half dies with the temporary pair, so a bridge reading this receiver has no
    // sender left to wait for.
    Receiver<tray_icon::IconEvent> take_icon_events() override { return channel<tray_icon::IconEvent>().second; }
    Receiver<tray_icon::MenuEvent> take_menu_events() override { return channel<tray_icon::MenuEvent>().second; }

private:
    std::shared_ptr<IconRecord> r_;
};

// A desktop whose answers and failures are plain fields; they must be set before the build, which
// reads them while it creates the tray.
class FakeDesktop final : public TrayDesktop {
public:
    double dpi = 96;
    bool is_packaged = false;
    bool fail_icon = false;
    std::string installed_icon;
    // Compared with the thread name in spawn_thread, so one chosen bridge fails to start while the
    // other still can.
    std::string fail_thread;
    std::shared_ptr<IconRecord> record = std::make_shared<IconRecord>();

    double system_dpi() override { return dpi; }
    std::string theme_icon() override { return installed_icon; }
    bool packaged() override { return is_packaged; }
    Result<std::unique_ptr<tray_icon::TrayIcon>> create_icon(tray_icon::TrayOptions o) override {
        if (fail_icon) return Error("no tray host: no StatusNotifierWatcher on the session bus");
        record->menu = std::move(o.menu);
        // Replaces the list instead of adding to it, so icons.at(0) is the set given at creation
        // and later entries come from set_icon.
        record->icons = {std::move(o.icon)};
        record->tooltip = o.tooltip;
        return std::unique_ptr<tray_icon::TrayIcon>(std::make_unique<FakeIcon>(record));
    }
    Status spawn_thread(std::string name, std::function<void()> body) override {
        if (name == fail_thread) return Error("no threads left");
        // Detached because no test joins the bridge threads; they run on the receivers FakeIcon
        // hands out, whose senders are already gone.
        std::thread(std::move(body)).detach();
        return ok();
    }
};

// The menu as lines: "label {hotkey} [id]", "-" for separators, submenu items indented, "(off)"
// when disabled.
std::vector<std::string> lines(const std::vector<MenuItem>& menu, const std::string& indent = "") {
    std::vector<std::string> out;
    for (const MenuItem& m : menu) {
        // Handled before the other fields are read, so a separator becomes just "-" at its indent,
        // with no label, id or "(off)".
        if (m.kind == MenuItem::Kind::Separator) {
            out.push_back(indent + "-");
            continue;
        }
        // Empty parts leave no trace: an item without a hotkey reads "Region [region]", and
        // "More", which has no id, is the bare label.
        out.push_back(indent + m.label + (m.shortcut.empty() ? "" : " {" + m.shortcut + "}") + (m.id.empty() ? "" : " [" + m.id + "]") + (m.enabled ? "" : " (off)"));
        // Children follow their parent as lines of their own, two spaces deeper per level, so they
        // count in the indexes the tests pass to at().
        auto kids = lines(m.children, indent + "  ");
        out.insert(out.end(), kids.begin(), kids.end());
    }
    return out;
}

// A fake desktop with default settings. Tests change either one first and then call build();
// menu() reads the record, so it shows the latest menu the tray has set.
struct Fixture {
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    config::Config settings;
    // The language is shared by the whole process and one test switches it to Spanish, so each
    // fixture sets English again for the expected labels.
    Fixture() { l10n::set_language("en"); }
    TrayState build() {
        auto t = try_build_tray(settings, desktop);
        // The streamed message is evaluated only when the expectation fails, so error() is not
        // called on a successful result.
        EXPECT_TRUE(t.ok()) << t.error().to_string();
        return std::move(*t);
    }
    std::vector<std::string> menu() const { return lines(desktop->record->menu); }
};

TEST(TrayMenu, DefaultsGiveTheMenuInOrderWithHotkeys) {
    Fixture f;
    // Shows the change of form as well: the setting "Control+Shift+KeyC" must appear in the menu
    // as "Ctrl+Shift+C".
    f.settings.hotkeys.pick_color = "Control+Shift+KeyC";
    auto tray = f.build();
    EXPECT_EQ(f.desktop->record->tooltip, "Quillmark");
    // Other tests rely on these positions, counted from 0 with the submenu's lines included:
    // Region is 1, the record items are 13 and 14, History is 16.
    EXPECT_EQ(f.menu(), (std::vector<std::string>{
                            kProductLine + " \u00b7 Offline (off)",
                            "Region {Print Screen} [region]",
                            "Window {Alt+Print Screen} [window]",
                            "Full Screen {Ctrl+Print Screen} [full]",
                            "Scrolling Capture {Ctrl+Alt+S} [scroll]",
                            "Copy Text (OCR) {Ctrl+Alt+T} [ocr]",
                            "More",
                            "  Repeat Last Region {Shift+Print Screen} [repeat]",
                            "  Region After Delay [delayed_region]",
                            "  Capture Selected Text [selected_text]",
                            "  Capture Selected Paragraph [selected_paragraph]",
                            "  Pick Color {Ctrl+Shift+C} [pick_color]",
                            "-",
                            "Record MP4 {Ctrl+Alt+R} [rec_mp4]",
                            "Record GIF {Ctrl+Alt+G} [rec_gif]",
                            "-",
                            "History [history]",
                            "Settings [settings]",
                            "Help [help]",
                            "Quit [quit]",
                        }));
    // Twelve capture and record actions plus History; Settings, Help and Quit have no entry. This
    // is an ASSERT because back() on an empty vector would be undefined.
    ASSERT_EQ(tray.entries.size(), 13u);
    EXPECT_EQ(tray.entries.back().action, hotkeys::HotkeyAction::open_history);
}

TEST(TrayMenu, StatusLineAndHotkeyTexts) {
    struct Case {
        bool check, packaged;
        std::string status;
    };
    // The middle case is the telling one: a packaged copy reads Offline even with the update
    // setting on.
    for (const Case& c : {Case{true, false, kProductLine + " \u00b7 Update Checks On"},
                          Case{true, true, kProductLine + " \u00b7 Offline"},
                          Case{false, false, kProductLine + " \u00b7 Offline"}}) {
        l10n::set_language("en");
        EXPECT_EQ(status_text(c.check, c.packaged), c.status);
    }
    // Only the part after the dot is translated; the product name and version stay as they are.
    l10n::set_language("es");
    EXPECT_EQ(status_text(false, false), kProductLine + " \u00b7 Sin conexión");
    // Switched back before the menu is built, since the labels expected below are English.
    l10n::set_language("en");
    Fixture f;
    // An empty hotkey must leave the item in place, just without a shortcut.
    f.settings.hotkeys.region = "";
    f.settings.hotkeys.window = "Win+KeyS";  // does not parse, but has a display form
    f.settings.hotkeys.open_history = "Control+KeyH";
    auto tray = f.build();
    EXPECT_EQ(f.menu().at(1), "Region [region]");
    EXPECT_EQ(f.menu().at(2), "Window {Super+S} [window]");
    EXPECT_EQ(f.menu().at(16), "History {Ctrl+H} [history]");

    // The entries hold copies of the hotkeys, so these changes reach the menu only through
    // refresh_menu.
    f.settings.hotkeys.region = "Control+KeyQ";
    f.settings.privacy.check_for_updates = true;
    // Taken before the refresh, so the check below can tell a redraw from a mere menu change.
    const auto icons = f.desktop->record->icons.size();
    refresh_menu(tray, f.settings);
    EXPECT_EQ(f.menu().at(0), kProductLine + " \u00b7 Update Checks On (off)");
    EXPECT_EQ(f.menu().at(1), "Region {Ctrl+Q} [region]");
    EXPECT_EQ(f.desktop->record->icons.size(), icons) << "the icon is redrawn only for a new accent";
    f.settings.general.accent = "#3366ff";
    refresh_menu(tray, f.settings);
    EXPECT_EQ(f.desktop->record->icons.size(), icons + 1);
    // The tray keeps the parsed accent, red 0x33, green 0x66 and blue 0xff here.
    EXPECT_EQ(tray.accent, (Rgb{0x33, 0x66, 0xff}));
}

TEST(TrayIcon, SizeFollowsTheSystemDpi) {
    // The size is 16 px per 96 DPI, taken up to the next offered size: 110 DPI gives 18.3 and so
    // 20, 168 gives 28 and so 32. Below 96 it stays 16, and 240, which would be 40, stops at 32.
    const std::pair<double, std::uint32_t> cases[] = {{72, 16},  {96, 16},  {110, 20}, {120, 20},
                                                      {144, 24}, {168, 32}, {240, 32}};
    for (auto [dpi, size] : cases) EXPECT_EQ(icon_size_for_dpi(dpi), size) << dpi;
    Fixture f;
    f.desktop->dpi = 144;
    auto tray = f.build();
    EXPECT_EQ(tray.icon_size, 24u);
    // Lists the image sizes in order and checks on the way that each image is a full square of
    // four bytes per pixel, so 24 px needs 2304 bytes.
    const auto sizes = [](const tray_icon::Icon& icon) {
        std::vector<std::uint32_t> out;
        for (const auto& image : icon.images) {
            EXPECT_EQ(image.rgba.size(), std::size_t(image.size) * image.size * 4);
            out.push_back(image.size);
        }
        return out;
    };
    // The DPI size 24 is already one of the panel sizes and must not appear twice; at 120 DPI
    // below, the extra 20 is put in its sorted place.
    EXPECT_EQ(sizes(f.desktop->record->icons.at(0)), (std::vector<std::uint32_t>{16, 22, 24, 32, 48, 64}));
    Fixture at120;
    at120.desktop->dpi = 120;
    // The returned tray is destroyed at once, but the record keeps the icon it was created with.
    at120.build();
    EXPECT_EQ(sizes(at120.desktop->record->icons.at(0)), (std::vector<std::uint32_t>{16, 20, 22, 24, 32, 48, 64}));
}

// The installed theme holds the still orb only: its name goes with that look, and a badge or an
// animation frame is shown by its images alone.
TEST(TrayIcon, TheThemeIconNamesOnlyTheStillLook) {
    Fixture f;
    f.desktop->installed_icon = "quillmark";
    auto tray = f.build();
    EXPECT_EQ(f.desktop->record->icons.back().name, "quillmark");
    set_recording(tray, true);
    EXPECT_EQ(f.desktop->record->icons.back().name, "");
    set_recording(tray, false);
    EXPECT_EQ(f.desktop->record->icons.back().name, "quillmark");
    // Times are made up and passed in, so no test waits. Starting and stepping at the same instant
    // gives an elapsed time of zero, which is frame 0.
    start_animation(tray, Clock::time_point() + 1s);
    step_animation(tray, Clock::time_point() + 1s);
    EXPECT_EQ(f.desktop->record->icons.back().name, "");
    // build_icons is given the theme name here too, so it must leave the name out by itself for a
    // look that is not the still one.
    EXPECT_EQ(f.desktop->record->icons.back(), *build_icons(16, kDefaultAccent, animation_look(0), "quillmark"));
    Fixture plain;
    plain.build();
    EXPECT_EQ(plain.desktop->record->icons.back().name, "") << "not installed: images only";
}

// Hosts prefer the name to the images, and the theme's icon has the default accent: another
// accent is shown by the tinted images alone, and the name comes back with the default.
TEST(TrayIcon, TheThemeIconNamesOnlyTheDefaultAccent) {
    Fixture f;
    f.desktop->installed_icon = "quillmark";
    f.settings.general.accent = "#ff0000";
    auto tray = f.build();
    EXPECT_EQ(f.desktop->record->icons.back().name, "");
    EXPECT_EQ(f.desktop->record->icons.back(), *build_icons(16, Rgb{255, 0, 0}, {}, "quillmark"));
    // The default accent written out as a setting; the name must return on a plain refresh_menu,
    // without building the tray again.
    f.settings.general.accent = "#7fd36a";
    refresh_menu(tray, f.settings);
    EXPECT_EQ(f.desktop->record->icons.back().name, "quillmark");
}

TEST(TrayIcon, AccentTintsAndAnUnparsableOneIsTheDefault) {
    const auto still = *build_icons(16, kDefaultAccent, {}, "");
    Fixture plain;
    plain.settings.general.accent = "not a colour";
    plain.build();
    EXPECT_EQ(plain.desktop->record->icons.at(0), still);
    Fixture red;
    red.settings.general.accent = "#ff0000";
    red.build();
    // Needed beside the equality below, which would also hold if build_icons ignored the accent
    // and drew every orb alike.
    EXPECT_NE(red.desktop->record->icons.at(0), still);
    EXPECT_EQ(red.desktop->record->icons.at(0), *build_icons(16, Rgb{255, 0, 0}, {}, ""));
}

TEST(TrayUpdate, OneItemBelowTheStatusLineAndGoneWithoutAnOffer) {
    Fixture f;
    auto tray = f.build();
    set_update_entries(tray, UpdateEntryOffer{"1.2.0", "https://example.invalid/r", false});
    // A second offer replaces the first. It also runs an installer, which changes the text from
    // "Update Available: ..." to "Update to ...".
    set_update_entries(tray, UpdateEntryOffer{"1.3.0", "https://example.invalid/r", true});
    auto menu = f.menu();
    EXPECT_EQ(menu.at(1), "Update to 1.3.0 [update]");
    // Position 1 alone would not show an old update item left further down, so all the items are
    // counted.
    EXPECT_EQ(std::count_if(menu.begin(), menu.end(), [](auto& l) { return l.find("[update]") != l.npos; }), 1);
    EXPECT_EQ(tray.update_page, "https://example.invalid/r");
    // Without a page there is nothing to open, so the item stays visible but disabled.
    set_update_entries(tray, UpdateEntryOffer{"1.3.0", "", false});
    EXPECT_EQ(f.menu().at(1), "Update Available: 1.3.0 [update] (off)");
    set_update_entries(tray, std::nullopt);
    EXPECT_EQ(f.menu().at(1), "Region {Print Screen} [region]");
    // The stored page must go together with the item, so no address from a withdrawn offer stays
    // in the state.
    EXPECT_FALSE(tray.update_page);
}

TEST(TrayRecording, BothRecordItemsReadStopAndTheIconCarriesTheBadge) {
    Fixture f;
    auto tray = f.build();
    set_recording(tray, true);
    auto menu = f.menu();
    EXPECT_EQ(menu.at(13), "Stop Recording {Ctrl+Alt+R} [rec_mp4]");
    EXPECT_EQ(menu.at(14), "Stop Recording {Ctrl+Alt+G} [rec_gif]");
    // The new label belongs to the two recording actions; the other entries keep theirs.
    EXPECT_EQ(menu.at(16), "History [history]");
    IconLook badge;
    badge.badge = true;
    EXPECT_EQ(f.desktop->record->icons.back(), *build_icons(16, kDefaultAccent, badge, ""));
    const auto n = f.desktop->record->icons.size();
    // Setting the same state again must cost no redraw, so callers may repeat the call.
    set_recording(tray, true);
    EXPECT_EQ(f.desktop->record->icons.size(), n) << "no change, no redraw";
    set_recording(tray, false);
    EXPECT_EQ(f.menu().at(13), "Record MP4 {Ctrl+Alt+R} [rec_mp4]");
    EXPECT_EQ(f.desktop->record->icons.back(), *build_icons(16, kDefaultAccent, {}, ""));
}

TEST(TrayAnimation, SevenFramesOf60msAndASecondSaveRestartsIt) {
    Fixture f;
    auto tray = f.build();
    // An arbitrary fixed start; every later time is an offset from it, so the results do not
    // depend on the real clock.
    const auto t0 = Clock::time_point() + 100s;
    // Stepping with no animation started returns none, so no repaint is asked for.
    EXPECT_FALSE(step_animation(tray, t0));
    start_animation(tray, t0);
    EXPECT_EQ(step_animation(tray, t0), 60ms);
    EXPECT_EQ(tray.anim_frame, 0);
    EXPECT_EQ(f.desktop->record->icons.back(), *build_icons(16, kDefaultAccent, animation_look(0), ""));
    // 100 ms is in frame 1, which lasts from 60 to 120 ms, so the next repaint is due in 20 ms
    // rather than a full 60.
    EXPECT_EQ(step_animation(tray, t0 + 100ms), 20ms);
    EXPECT_EQ(tray.anim_frame, 1);
    const auto n = f.desktop->record->icons.size();
    // 110 ms is still frame 1: a repaint that comes early must not set the same icon again.
    step_animation(tray, t0 + 110ms);
    EXPECT_EQ(f.desktop->record->icons.size(), n) << "one redraw per frame";

    // Starts over while frame 1 is showing; from here the elapsed time counts from the new start.
    start_animation(tray, t0 + 100ms);  // a second save
    EXPECT_EQ(step_animation(tray, t0 + 100ms), 60ms);
    EXPECT_EQ(tray.anim_frame, 0);
    // 419 ms is the last millisecond of frame 6, which runs from 360 to 420 ms.
    EXPECT_EQ(step_animation(tray, t0 + 100ms + 419ms), 1ms);
    EXPECT_EQ(tray.anim_frame, 6);
    // Seven frames of 60 ms are over at exactly 420 ms: the step returns none, clears both
    // animation fields and draws the still orb again.
    EXPECT_FALSE(step_animation(tray, t0 + 100ms + 420ms));
    EXPECT_FALSE(tray.anim_frame);
    EXPECT_FALSE(tray.anim_started);
    EXPECT_EQ(f.desktop->record->icons.back(), *build_icons(16, kDefaultAccent, {}, ""));
}

TEST(BuildTray, AFailureLeavesNoTrayAndNoIcon) {
    struct Case {
        const char* fail_thread;
        bool fail_icon;
        const char* logged;
    };
    // The three failures in the order the start can meet them. In the two thread cases the icon
    // already exists and has to be taken down again.
    for (const Case& c : {Case{"", true, "tray icon failed: create tray icon: no tray host"},
                          Case{"tray-bridge", false, "tray icon failed: start tray bridge: no threads left"},
                          Case{"tray-menu-bridge", false, "tray icon failed: start tray menu bridge: no threads left"}}) {
        Fixture f;
        f.desktop->fail_icon = c.fail_icon;
        f.desktop->fail_thread = c.fail_thread;
        log::Capture logs;
        EXPECT_FALSE(build_tray(f.settings, f.desktop));
        // The text shows the layers of context: the log's prefix, the step that failed, then the
        // beginning of the fake's own error.
        EXPECT_TRUE(logs.contains(c.logged)) << c.logged;
        ASSERT_FALSE(logs.lines().empty());
        EXPECT_EQ(logs.lines().back().level, log::Level::Error);
        // When icon creation fails no FakeIcon ever existed and alive is still true, so that case
        // is left out; in the others it must be false.
        EXPECT_FALSE(f.desktop->record->alive && !c.fail_icon) << "the icon is removed again";
    }
}

TEST(TrayBridges, LeftClicksAndMenuChoicesReachTheShell) {
    using tray_icon::Button, tray_icon::ButtonState, tray_icon::PointerKind, tray_icon::IconEvent;
    auto [in_tx, in_rx] = channel<IconEvent>();
    auto [menu_tx, menu_rx] = channel<tray_icon::MenuEvent>();
    auto [tx, rx] = channel<TrayMsg>();
    int wakes = 0;
    // Only the second and third events count: a left button going up and a left double click. The
    // press, the other buttons, the move and the enter must be dropped.
    for (IconEvent e : {IconEvent{PointerKind::Click, Button::Left, ButtonState::Down},
                        IconEvent{PointerKind::Click, Button::Left, ButtonState::Up},
                        IconEvent{PointerKind::DoubleClick, Button::Left, ButtonState::Up},
                        IconEvent{PointerKind::Click, Button::Right, ButtonState::Up},
                        IconEvent{PointerKind::DoubleClick, Button::Middle, ButtonState::Up},
                        IconEvent{PointerKind::Move, Button::Left, ButtonState::Up},
                        IconEvent{PointerKind::Enter, Button::Left, ButtonState::Up}})
        in_tx.send(e);
    // Dropping the last sender closes the channel. The bridge runs on this thread and returns only
    // when its input ends, so without this the test would hang; events already queued are still
    // delivered.
    in_tx = {};
    // The sender is copied here because the menu bridge below needs it too, and that one takes the
    // original.
    tray_bridge(std::move(in_rx), tx, [&] { ++wakes; });
    menu_tx.send({"quit"});
    menu_tx = {};
    tray_menu_bridge(std::move(menu_rx), std::move(tx), [&] { ++wakes; });
    std::vector<TrayMsg> got;
    while (auto m = rx.try_recv()) got.push_back(*m);
    EXPECT_EQ(got, (std::vector<TrayMsg>{{TrayMsg::Click, ""}, {TrayMsg::DoubleClick, ""}, {TrayMsg::Menu, "quit"}}));
    // One wake for each message passed on, and none for the five events dropped.
    EXPECT_EQ(wakes, 3);
}

}  // namespace
}  // namespace qm::tray
