// The tray menu and icon: building at UI start, relabelling, the update item, the recording
// badge and the save animation.
#include "app/tray/tray.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/errors/errors.hpp"
#include "app/hotkeys/bridge.hpp"
#include "app/hotkeys/labels.hpp"
#include "app/hotkeys/state.hpp"
#include "app/icon_gen/icon_gen.hpp"
#include "app/l10n/l10n.hpp"
#include "core/base/log.hpp"

namespace qm::tray {

namespace {

using hotkeys::HotkeyAction;
using tray_icon::MenuItem;

constexpr std::string_view kTarget = "quillmark::tray";
constexpr const char* kProduct = "Quillmark";

// Indexed by the number of the HotkeyAction, so the order must follow that enum. The ids are also
// what a menu choice sends back.
constexpr std::string_view kMenuIds[hotkeys::action_count] = {
    "region", "window",    "full",    "scroll",  "ocr",     "repeat", "delayed_region",
    "selected_text", "selected_paragraph", "pick_color", "rec_mp4", "rec_gif", "history"};

// Width scale, height scale and glow for each frame of the save animation. The badge is not set
// here; refresh_icon adds it.
constexpr IconLook kFrames[kLastFrame + 1] = {
    {1.03f, 0.88f, 0.30f}, {0.93f, 0.99f, 0.75f}, {0.97f, 1.00f, 0.60f}, {1.02f, 0.95f, 0.40f},
    {0.99f, 1.00f, 0.24f}, {1.00f, 0.985f, 0.12f}, {1.00f, 1.00f, 0.04f},
};

MenuItem item(std::string_view id, std::string label, bool enabled = true) {
    return MenuItem{MenuItem::Kind::Normal, std::string(id), std::move(label), enabled, {}};
}

MenuItem separator() { return MenuItem{MenuItem::Kind::Separator, "", "", true, {}}; }

void push_menu(TrayState& state) {
    if (state.icon) state.icon->set_menu(menu_items(state));
}

bool is_recording_action(HotkeyAction a) { return a == HotkeyAction::record_mp4 || a == HotkeyAction::record_gif; }

}  // namespace

// A frame outside the table takes the nearest end instead of reading past it.
IconLook animation_look(int frame) { return kFrames[std::clamp(frame, 0, kLastFrame)]; }

// Scales 16 px at 96 dpi and rounds up to the next of 16, 20, 24 and 32. At 100 dpi 16.67 becomes
// 17 and so 20; 144 gives 24; 288 would need 48 but stops at 32. A DPI below 96 counts as 96.
std::uint32_t icon_size_for_dpi(double dpi) {
    const double s = std::ceil(16.0 * std::max(dpi, 96.0) / 96.0);
    if (s <= 16) return 16;
    if (s <= 20) return 20;
    if (s <= 24) return 24;
    return 32;
}

Rgb accent_of(std::string_view setting) {
    if (auto c = config::parse_hex_color(setting)) return {c->r, c->g, c->b};
    return kDefaultAccent;
}

std::string status_text(bool check_for_updates, bool packaged) {
    // A packaged build reads Offline even when the update check is switched on.
    return fmt::format("{} {} \u00b7 {}", kProduct, QM_VERSION,
                       l10n::tr(check_for_updates && !packaged ? "shell.tray.update_check_on" : "shell.tray.offline"));
}

std::string_view menu_id(HotkeyAction action) { return kMenuIds[static_cast<std::size_t>(action) % hotkeys::action_count]; }

// While recording, both the MP4 and the GIF entry read as the stop command; the action and id
// behind them do not change.
std::string entry_label(const TrayEntry& entry, bool recording) {
    std::string label;
    if (entry.action == HotkeyAction::open_history) label = l10n::tr("shell.tray.history");
    else if (recording && is_recording_action(entry.action)) label = l10n::tr("shell.tray.stop_recording");
    else label = hotkeys::action_label_key(entry.action);
    return std::string(label);
}

Result<tray_icon::IconImage> build_icon(std::uint32_t size, Rgb accent, const IconLook& look) {
    icon_gen::OrbIconOpts opts{look.x_scale, look.y_scale, look.glow, look.badge};
    std::vector<std::uint8_t> rgba = icon_gen::orb_icon(size, icon_gen::pack_rgb(accent[0], accent[1], accent[2]), opts);
    // Catches size 0 and a pixel buffer of the wrong length: four bytes a pixel, so 1024 for 16
    // px.
    if (size == 0 || rgba.size() != std::size_t(size) * size * 4)
        return Error(fmt::format("no {} px icon", size)).context("build tray icon");
    return tray_icon::IconImage{size, std::move(rgba)};
}

std::vector<std::uint32_t> icon_sizes(std::uint32_t dpi_size) {
    std::vector<std::uint32_t> sizes{16, 22, 24, 32, 48, 64};
    // Of the sizes icon_size_for_dpi can give, only 20 is not in the list already. The sort keeps
    // the images in rising order.
    if (std::find(sizes.begin(), sizes.end(), dpi_size) == sizes.end()) {
        sizes.push_back(dpi_size);
        std::sort(sizes.begin(), sizes.end());
    }
    return sizes;
}

Result<tray_icon::Icon> build_icons(std::uint32_t dpi_size, Rgb accent, const IconLook& look,
                                    const std::string& theme_icon) {
    tray_icon::Icon icon;
    // The installed theme icon is the orb in the default accent; hosts prefer a name to the
    // images, so any other accent goes by its tinted images alone.
    const bool still = !look.badge && look.glow == 0.0f && look.x_scale == 1.0f && look.y_scale == 1.0f;
    if (still && accent == kDefaultAccent) icon.name = theme_icon;
    // The first size that fails ends the whole build with its error, so a partly filled icon is
    // not returned.
    for (std::uint32_t size : icon_sizes(dpi_size)) icon.images.push_back(QM_TRY(build_icon(size, accent, look)));
    return icon;
}

// Builds the whole menu afresh from the state. Changes go into the state first and the menu is
// then pushed as a whole, so no item is edited in place.
std::vector<MenuItem> menu_items(const TrayState& state) {
    std::vector<MenuItem> menu;
    // The status line is disabled and has an empty id, as it is there to be read, not chosen.
    menu.push_back(item("", state.status_text, false));
    if (state.update_item) menu.push_back(*state.update_item);
    MenuItem more{MenuItem::Kind::Submenu, "", std::string(l10n::tr("shell.tray.more")), true, {}};
    bool more_placed = false;
    std::size_t more_at = 0;
    for (const TrayEntry& e : state.entries) {
        const auto n = static_cast<int>(e.action);
        MenuItem it = item(menu_id(e.action), e.label);
        it.shortcut = hotkeys::parse_hotkey(e.hotkey);
        // Numbers 5 to 9 are the actions from repeat to pick_color. They go under More, which
        // takes the place of the first of them, right after ocr.
        if (n >= 5 && n <= 9) {
            more.children.push_back(std::move(it));
            if (!more_placed) {
                more_at = menu.size();
                // An empty item keeps the place while the children are still being collected. An
                // index is kept rather than a reference, because later pushes may move the
                // vector's storage.
                menu.push_back({});
                more_placed = true;
            }
            continue;
        }
        // Separators come before 10, the first recording entry, and before 12, the history entry.
        if (n == 10) menu.push_back(separator());
        if (n == 12) menu.push_back(separator());
        menu.push_back(std::move(it));
    }
    if (more_placed) menu[more_at] = std::move(more);
    menu.push_back(item("settings", std::string(l10n::tr("shell.tray.settings"))));
    menu.push_back(item("help", std::string(l10n::tr("shell.tray.help"))));
    menu.push_back(item("quit", std::string(l10n::tr("shell.tray.quit"))));
    return menu;
}

void refresh_icon(TrayState& state) {
    IconLook look = state.anim_frame ? animation_look(*state.anim_frame) : IconLook{};
    // Set after the look is chosen, so the recording badge stays on during the save animation too.
    look.badge = state.recording;
    auto image = build_icons(state.icon_size, state.accent, look, state.theme_icon);
    // On failure the tray keeps the icon it had; only a warning is logged.
    if (!image) {
        log::warn(kTarget, "tray icon rebuild failed: {}", image.error().to_string());
        return;
    }
    if (state.icon) state.icon->set_icon(std::move(*image));
}

// Works out the label of every entry again, not just one, and pushes the menu. Call it after
// anything in the state that the menu shows has changed.
void set_primary_entry(TrayState& state) {
    for (TrayEntry& e : state.entries) e.label = entry_label(e, state.recording);
    push_menu(state);
}

// Brings the tray in line with changed settings. The status line and hotkeys are written to the
// state before the single menu push, and the icon is drawn again only when the accent differs.
void refresh_menu(TrayState& state, const config::Config& settings) {
    // A state without a desktop counts as not packaged.
    state.status_text = status_text(settings.privacy.check_for_updates, state.desktop && state.desktop->packaged());
    const auto texts = hotkeys::chord_texts(settings.hotkeys);
    for (TrayEntry& e : state.entries) e.hotkey = texts[static_cast<std::size_t>(e.action)];
    set_primary_entry(state);
    const Rgb accent = accent_of(settings.general.accent);
    if (accent != state.accent) {
        state.accent = accent;
        refresh_icon(state);
    }
}

void set_update_entries(TrayState& state, const std::optional<UpdateEntryOffer>& offer) {
    // Both are cleared first, so calling with no offer removes the row and an old page cannot
    // outlive its version.
    state.update_item.reset();
    state.update_page.reset();
    if (offer) {
        const auto key = offer->runs_installer ? "shell.tray.update_now" : "shell.tray.update_available";
        // With an empty page the row still shows the version but cannot be chosen.
        state.update_item = item("update", l10n::fill_placeholders(l10n::tr(key), {{"tag", offer->version}}),
                                 !offer->page.empty());
        state.update_page = offer->page;
    }
    push_menu(state);
}

void set_recording(TrayState& state, bool recording) {
    // A repeated call with the same value costs nothing: no icon is drawn and no menu is pushed.
    if (state.recording == recording) return;
    state.recording = recording;
    refresh_icon(state);
    set_primary_entry(state);
}

// Draws nothing itself; the next step_animation does. Clearing the frame makes even frame 0 count
// as a change, and a call during a running animation starts it over.
void start_animation(TrayState& state, Clock::time_point now) {
    state.anim_started = now;
    state.anim_frame.reset();
}

// Shows the frame that belongs to now and returns how long to wait for the next, or nothing once
// it is over. Frames follow elapsed time, so late calls skip frames instead of stretching the
// animation.
std::optional<std::chrono::milliseconds> step_animation(TrayState& state, Clock::time_point now) {
    if (!state.anim_started) return std::nullopt;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *state.anim_started);
    const auto frame = static_cast<int>(elapsed / kFrameTime);
    if (frame > kLastFrame) {
        state.anim_started.reset();
        // The resting icon is drawn again only if a frame was shown. When the first step comes
        // after the end, the icon was never changed.
        if (state.anim_frame) {
            state.anim_frame.reset();
            refresh_icon(state);
        }
        return std::nullopt;
    }
    // Several calls within one frame build the icon once.
    if (state.anim_frame != frame) {
        state.anim_frame = frame;
        refresh_icon(state);
    }
    // With a frame time F and 1.5 F elapsed, frame is 1 and the wait is 2 F - 1.5 F = 0.5 F.
    return (frame + 1) * kFrameTime - elapsed;
}

void tray_bridge(Receiver<tray_icon::IconEvent> events, Sender<TrayMsg> to_shell, const std::function<void()>& wake_fn) {
    using tray_icon::Button, tray_icon::ButtonState, tray_icon::PointerKind;
    hotkeys::bridge_loop(
        std::move(events), std::move(to_shell),
        [](tray_icon::IconEvent e) -> std::optional<TrayMsg> {
            // Only the left button counts. A click is taken on release, so its press makes no
            // message; a double-click is passed on as a message of its own.
            if (e.button != Button::Left) return std::nullopt;
            if (e.kind == PointerKind::Click && e.state == ButtonState::Up) return TrayMsg{TrayMsg::Click, {}};
            if (e.kind == PointerKind::DoubleClick) return TrayMsg{TrayMsg::DoubleClick, {}};
            return std::nullopt;
        },
        wake_fn);
}

void tray_menu_bridge(Receiver<tray_icon::MenuEvent> events, Sender<TrayMsg> to_shell,
                      const std::function<void()>& wake_fn) {
    hotkeys::bridge_loop(
        std::move(events), std::move(to_shell),
        [](tray_icon::MenuEvent e) -> std::optional<TrayMsg> { return TrayMsg{TrayMsg::Menu, std::move(e.id)}; },
        wake_fn);
}

Result<TrayState> try_build_tray(const config::Config& settings, std::shared_ptr<TrayDesktop> desktop) {
    TrayState state;
    state.desktop = desktop;
    state.status_text = status_text(settings.privacy.check_for_updates, desktop->packaged());
    const auto texts = hotkeys::chord_texts(settings.hotkeys);
    // Entries are made in action order, one for each action. menu_items relies on that order to
    // place More and the separators.
    for (std::uint8_t a = 0; a < hotkeys::action_count; ++a) {
        TrayEntry e{texts[a], static_cast<HotkeyAction>(a), {}};
        e.label = entry_label(e, false);
        state.entries.push_back(std::move(e));
    }
    state.icon_size = icon_size_for_dpi(desktop->system_dpi());
    state.accent = accent_of(settings.general.accent);
    state.theme_icon = desktop->theme_icon();
    auto image = build_icons(state.icon_size, state.accent, IconLook{}, state.theme_icon);
    if (!image) return std::move(image).error();
    // The icon is created with its menu and images already in place. An error up to here returns
    // before any thread is started.
    auto icon = desktop->create_icon({kProduct, menu_items(state), std::move(*image)});
    if (!icon) return std::move(icon).error().context("create tray icon");
    state.icon = std::move(*icon);

    auto [tx, rx] = channel<TrayMsg>();
    // std::function needs a callable that can be copied; the shared pointer gives that while the
    // thread body still moves the receiver out, once.
    auto icon_events = std::make_shared<Receiver<tray_icon::IconEvent>>(state.icon->take_icon_events());
    auto menu_events = std::make_shared<Receiver<tray_icon::MenuEvent>>(state.icon->take_menu_events());
    // This body gets a copy of the sender and the second one takes the original, so both bridges
    // feed the one channel that the state reads.
    if (auto st = desktop->spawn_thread("tray-bridge", [icon_events, tx]() mutable {
            tray_bridge(std::move(*icon_events), std::move(tx), hotkeys::wake_gui);
        });
        !st)
        return std::move(st).error().context("start tray bridge");
    if (auto st = desktop->spawn_thread("tray-menu-bridge", [menu_events, tx = std::move(tx)]() mutable {
            tray_menu_bridge(std::move(*menu_events), std::move(tx), hotkeys::wake_gui);
        });
        !st)
        return std::move(st).error().context("start tray menu bridge");
    state.events = std::move(rx);
    return state;
}

std::optional<TrayState> build_tray(const config::Config& settings, std::shared_ptr<TrayDesktop> desktop) {
    auto tray = try_build_tray(settings, std::move(desktop));
    if (tray) return std::move(*tray);
    // An unsupported tray is an expected condition and logged as information, other failures as
    // errors. Either way the caller gets nothing and has to go on without a tray.
    const Error& e = tray.error();
    log::log(errors::is_unsupported(e) ? log::Level::Info : log::Level::Error, "quillmark::shell",
             "tray icon failed: {}", e.to_string());
    return std::nullopt;
}

}  // namespace qm::tray
