/*
 * Works out what the overlay's panels show and where they sit, from the overlay's state and the
 * configuration, without drawing anything. The bars are placed in desktop pixels by scaling their
 * point sizes with ppp, while cursor_monitor and region_points divide by ppp to give points.
 * place_bars also stores its result in the overlay. The status line and the key hints use the same
 * three-second discard window, so the prompt and the Esc hint agree. Hints are built in full by
 * hint_list and then thinned by shown_hints when the mode bar is present.
 */
#include "app/overlay/panels/model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "app/hotkeys/hotkeys.hpp"
#include "app/l10n/l10n.hpp"
#include "app/overlay/tools/tools.hpp"
#include "core/base/num.hpp"
#include "core/image/beautify.hpp"
#include "core/image/picker_format.hpp"

namespace qm::overlay {

namespace {

using K = Interaction::Kind;

// Copies the looked-up text, so that every model built here owns its strings.
std::string T(std::string_view key) { return std::string(l10n::tr(key)); }

}  // namespace

namespace ui {

// This order numbers the mode bar's entries; mode_bar uses the same numbers for its current entry
// and for its list of hotkeys. An entry above 6 gets the last text.
std::string mode_tip_key(uint8_t entry) {
    static constexpr std::array<std::string_view, 7> keys = {
        "overlay.mode.tip.region", "overlay.mode.tip.window", "overlay.mode.tip.fullscreen", "overlay.mode.tip.scrolling",
        "overlay.mode.tip.record", "overlay.mode.tip.gif",    "overlay.mode.tip.copy_text"};
    return T(keys[std::min<std::size_t>(entry, 6)]);
}

}  // namespace ui

namespace panels {

// ---- Placement ----

Block bar_block(float monitor_w, PtF tools, PtF actions, float ppp) {
    // u serves both as the gap between the bars and as the margin at the monitor's edges.
    const float u = 8 * ppp;
    const float tw = tools.x * ppp, th = tools.y * ppp, aw = actions.x * ppp, ah = actions.y * ppp;
    // With ppp 1, bars of 600 and 300 points need 908 pixels. A monitor 1000 wide offers 984, so
    // they sit side by side; one 900 wide offers 884, so they are stacked and the block is only as
    // wide as the wider bar.
    if (monitor_w - 2 * u >= u + tw + aw) return {true, u + tw + aw, std::max(th, ah)};
    return {false, std::max(tw, aw), th + u + ah};
}

// Tries below the region, then above it, then inside its lower edge. The last two steps clamp the
// block into the monitor's margins.
BarPlacement automatic_placement(PxRect region, PxRect m, PtF tools, PtF actions, float ppp) {
    const float u = 8 * ppp;
    const float L = float(m.x) + u, Rl = float(m.right()) - u;
    float left = float(region.x), top = float(region.y), height = float(region.h);
    // Only the part of the region on this monitor counts, so a region that spans two monitors does
    // not pull the bars off this one. Without any overlap the raw region is used and the clamps
    // below bring the block back.
    if (const auto clip = region.intersect(m)) {
        left = float(clip->x);
        top = float(clip->y);
        height = float(clip->h);
    }
    const float bottom_edge = top + height;
    const Block b = bar_block(float(m.w), tools, actions, ppp);
    float y = bottom_edge + 14;
    if (y + b.h > float(m.bottom()) - u) {
        // Above the region the block leaves the gap of 14 and a further 42, the distance by which
        // chips_position lifts the size chips.
        y = top - 14 - b.h - 42;
        // For a region filling a 1920 by 1080 monitor with a block 40 high, below would end at
        // 1134 and above would start at -96, so the block goes inside at 1028.
        if (y < float(m.y) + u) y = std::max(float(m.y) + u, bottom_edge - b.h - 12);
    }
    float x = left;
    if (x + b.w > Rl) x = Rl - b.w;
    // The left limit is applied last, so a block wider than the monitor keeps its left end
    // visible.
    x = std::max(x, L);
    BarPlacement p;
    p.tools = {x, y};
    // The offset repeats the layout chosen by bar_block; the two must agree, or the bars would
    // overlap or leave the measured block.
    p.actions = b.side ? PtF{x + tools.x * ppp + u, y} : PtF{x, y + tools.y * ppp + u};
    p.monitor = m;
    p.side = b.side;
    return p;
}

// Uses the automatic place unless the user has a position of their own that is still usable for
// this region.
BarPlacement place_bars(Overlay& ov, PxRect R, float ppp) {
    const PxRect M = ov.monitor_of_rect(R);
    const auto placed = [&](const PanelPlacement& pp) {
        BarPlacement p;
        p.tools = pp.first;
        p.actions = pp.second;
        p.monitor = pp.monitor;
        // The side-by-side choice is made again for the monitor where the panel ended up, which
        // can differ in width from the region's monitor.
        p.side = bar_block(float(pp.monitor.w), ov.tools_bar_size, ov.actions_bar_size, ppp).side;
        return p;
    };
    BarPlacement out;
    bool automatic = !ov.toolbar_pos;
    // Only a remembered position is tested: it is dropped when the block placed there does not
    // belong to the region's monitor. A position that is not marked as remembered is used as it
    // is.
    if (ov.toolbar_pos && ov.toolbar_remembered) {
        const Block b = bar_block(float(M.w), ov.tools_bar_size, ov.actions_bar_size, ppp);
        std::vector<PxRect> rects;
        for (const MonitorRect& mr : ov.monitors) rects.push_back(mr.rect());
        const auto at = monitor_containing(rects, *ov.toolbar_pos, PtF{b.w, b.h});
        automatic = !(at && *at == M);
    }
    out = automatic ? automatic_placement(R, M, ov.tools_bar_size, ov.actions_bar_size, ppp)
                    : placed(ov.place_panel(*ov.toolbar_pos, ppp, R));
    // Records where the tools bar really went, which need not be the position in toolbar_pos.
    ov.toolbar_placed = out.tools;
    return out;
}

// x is the panel's right edge, lined up with the right end of the bar. The second pair of the
// result is the pivot: {1, 0} hangs the panel by its top right corner, {1, 1} stands it on its
// bottom right one.
Anchor hang_from_actions(RectF a, RectF m, float min_width, float height) {
    const float lo = m.x + 8 + min_width, hi = m.x + m.w - 8;
    // std::clamp is undefined when its limits cross, which happens on a monitor narrower than the
    // panel plus its margins; the lower limit wins then.
    const float x = lo > hi ? lo : std::clamp(a.x + a.w, lo, hi);
    const float ab = a.y + a.h;
    // With a bar from 1000 to 1040 on a monitor 1080 high, a panel of 200 does not fit below, so
    // its bottom edge goes to 992.
    if (m.y + m.h >= ab + 8 + height) return {{x, ab + 8}, {1, 0}};
    return {{x, a.y - 8}, {1, 1}};
}

// Like hang_from_actions, but centred on the button, with half as half the panel's width. A button
// centred at 14 with half 100 on a monitor starting at 0 moves the panel's centre to 108.
Anchor hang_from_button(RectF b, RectF m, float half, float height) {
    const float lo = m.x + 8 + half, hi = m.x + m.w - 8 - half;
    const float c = b.x + b.w / 2;
    const float x = lo > hi ? lo : std::clamp(c, lo, hi);
    const float bb = b.y + b.h;
    if (m.y + m.h >= bb + 8 + height) return {{x, bb + 8}, {0.5f, 0}};
    return {{x, b.y - 8}, {0.5f, 1}};
}

// Must match what the panel draws, since the height decides whether it opens below or above. Two
// findings give 188; from six on it stays at 324.
float smart_panel_height(uint8_t kind, std::size_t findings) {
    using S = SmartRedactState::Kind;
    switch (S(kind)) {
        case S::Found: return 120 + 34 * float(std::min<std::size_t>(findings, 6));
        case S::NoOcr: return 96;
        default: return 44;
    }
}

float scan_panel_height(bool reading, std::size_t codes, bool has_text) {
    // While reading, the counts play no part. Afterwards two codes with text give 90 + 104 + 110 =
    // 304, and codes beyond the fourth add no height.
    if (reading) return 44;
    return 90 + 52 * float(std::min<std::size_t>(codes, 4)) + (has_text ? 110 : 30);
}

PtF chips_position(RectF r, RectF m) {
    // Too close to the top there is no room above, so the chips move into the region's corner.
    if (r.y < 48) return {r.x + 6, r.y + 6};
    // Keeps 260 points free for the chips. Raising hi to at least lo keeps the clamp valid on a
    // very narrow monitor.
    const float lo = m.x + 6, hi = std::max(lo, m.x + m.w - 260);
    return {std::clamp(r.x, lo, hi), std::max(r.y - 42, m.y + 52)};
}

// An element at y 100 gets its label at 66; one at y 20 has it inside, at 26.
PtF element_label_position(PtF at) { return at.y >= 40 ? PtF{at.x, at.y - 34} : PtF{at.x + 6, at.y + 6}; }

// Counts on a bar 40 high with a gap of 10, above the shape if possible. When that would leave the
// bounds it goes below, but not past the bottom, so for a very tall shape it lies over the shape.
PtF context_bar_position(RectF a, RectF b, float w) {
    float top = a.y - 10 - 40;
    if (top < b.y + 4) top = std::min(a.y + a.h + 10, b.y + b.h - 40 - 4);
    const float lo = b.x + 4, hi = std::max(lo, b.x + b.w - w - 4);
    return {std::clamp(a.x + a.w / 2 - w / 2, lo, hi), top};
}

// Reserves 132 by 186 points, 24 away from the pointer, and flips each axis by itself. On a
// monitor 1920 wide, a pointer at 1800 would need 1964, so the box moves to x 1644.
PtF loupe_box(PtF p, RectF m) {
    PtF o{p.x + 24, p.y + 24};
    if (p.x + 24 + 132 + 8 > m.x + m.w) o.x = p.x - 24 - 132;
    if (p.y + 24 + 186 + 8 > m.y + m.h) o.y = p.y - 24 - 186;
    return o;
}

// ---- Status, hints, mode bar ----

namespace {

bool younger(Instant at, Instant now, std::chrono::milliseconds limit) { return now - at < limit; }

// Both status_text and hint_list ask this, which keeps the prompt and the Esc hint in step.
bool discard_live(const Overlay& ov, Instant now) {
    return ov.last_escape_at && younger(*ov.last_escape_at, now, std::chrono::seconds(3));
}

const ToolStates* states_of(const Overlay& ov) { return ov.tool_states.get(); }

// PickColor never comes here from status_text, which handles it in an earlier branch to name the
// format.
std::string purpose_label(OverlayMode m) {
    switch (m) {
        case OverlayMode::Scrolling: return T("overlay.purpose.scrolling");
        case OverlayMode::RecordMp4: return T("overlay.purpose.record_mp4");
        case OverlayMode::RecordGif: return T("overlay.purpose.record_gif");
        case OverlayMode::PickColor: return T("overlay.purpose.pick_color");
        default: return T("overlay.purpose.ocr");
    }
}

bool annotates(const Overlay& ov) { return ov.mode == OverlayMode::Capture || ov.mode == OverlayMode::Edit; }

}  // namespace

// The first test overrules everything else. Colour picking then shows the loupe even when the
// setting is off; otherwise it appears only before there is a region or while the region is being
// drawn, moved or resized.
bool loupe_wanted(const Overlay& ov, const PointerSnapshot& snap) {
    if (!snap.screen_pos || snap.over_area || ov.text_edit || ov.help_shown) return false;
    if (ov.eyedropper || ov.mode == OverlayMode::PickColor) return true;
    if (!ov.shell.config().capture.show_loupe) return false;
    const K k = ov.interaction.kind;
    return !ov.region || k == K::RegionDraw || k == K::RegionMove || k == K::RegionResize;
}

// The discard prompt comes first, then the result of a colour copy, then a notice, then the text
// of the current mode. repaint_after gathers the soonest time at which any of these may change.
Status status_text(Overlay& ov, bool loupe) {
    const Instant now = ov.ports.now();
    Status s;
    std::optional<std::string> copied;
    if (ov.colour_copy && younger(ov.colour_copy->at, now, std::chrono::milliseconds(1400))) {
        copied = ov.colour_copy->ok ? l10n::fill_placeholders(l10n::tr("overlay.notice.copied_hex"), {{"hex", ov.colour_copy->text}})
                                    : T("overlay.notice.clipboard_busy_c");
        // Set even when the loupe keeps the message out of the status line, so frames keep coming
        // until it expires.
        s.repaint_after = std::chrono::milliseconds(100);
    }
    const auto sooner = [&](std::chrono::milliseconds d) {
        // Keeps the shortest wait, so a slower request cannot delay a faster one.
        if (!s.repaint_after || d < *s.repaint_after) s.repaint_after = d;
    };
    if (ov.notice && ov.notice->second) sooner(std::chrono::milliseconds(250));
    if (discard_live(ov, now)) {
        // An Esc pressed 1.2 seconds ago leaves 1800 ms. The clamp to zero keeps the wait from
        // ever being negative.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*ov.last_escape_at + std::chrono::seconds(3) - now);
        sooner(std::max(left, std::chrono::milliseconds(0)));
        s.text = T("overlay.notice.discard_prompt");
        return s;
    }
    // While the loupe is wanted the copy message is left out here, and the choice falls through to
    // the texts below.
    if (!loupe && copied) {
        s.text = std::move(copied);
        return s;
    }
    // A notice with an end time shows until then; one without shows as long as there is no region.
    if (ov.notice && (ov.notice->second ? *ov.notice->second > now : !ov.region)) s.text = ov.notice->first;
    else if (ov.eyedropper) s.text = T("overlay.notice.pick_from_image");
    else if (ov.mode == OverlayMode::PickColor) {
        const uint8_t f = PickerFormat::parse(ov.shell.config().editor.picker_format).kind();
        s.text = l10n::fill_placeholders(l10n::tr("overlay.notice.pick_color_format"), {{"format", picker_format_name(f)}});
    } else if (uint8_t(ov.mode) <= 3) s.text = purpose_label(ov.mode);
    else if (ov.copy_text_mode && !ov.region) s.text = T("overlay.purpose.ocr");
    else if (ov.window_only && !ov.region) s.text = T("overlay.notice.pick_window");
    return s;
}

// The first matching state decides the list, so the order of the tests matters: states that take
// over the keyboard, such as text editing and the shortcut sheet, come before those about the
// region.
std::vector<KeyHint> hint_list(Overlay& ov) {
    if (!ov.shell.config().capture.show_key_hints) return {};
    const auto h = [](std::string key, std::string_view text_key) { return KeyHint{std::move(key), T(text_key)}; };
    const std::string drag = T("overlay.keys.k.drag"), click = T("overlay.keys.k.click"), wheel = T("overlay.keys.k.wheel");
    const std::string shortcuts_key = "?";
    if (ov.text_edit)
        return {h("Esc", "overlay.hint.done"), h("Ctrl+Enter", "overlay.hint.done"), h("Enter", "overlay.hint.new_line"),
                h("Ctrl+B", "overlay.hint.bold")};
    if (ov.help_shown) return {h("F1", "overlay.hint.close_shortcuts"), h("Esc", "overlay.hint.close_shortcuts")};
    if (ov.eyedropper)
        return {h(click, "overlay.hint.pick_color"), h("Esc", "overlay.hint.cancel"), h("?", "overlay.hint.shortcuts")};
    if (ov.mode == OverlayMode::PickColor)
        return {h(click, "overlay.hint.copy_color"), h("Tab", "overlay.hint.change_format"), h("Esc", "overlay.hint.cancel")};
    // The tool states may not exist yet, so each use below tests the pointer first.
    const ToolStates* st = states_of(ov);
    if (ov.beautify_panel_open || (st && st->scan)) return {h("Esc", "overlay.hint.close_panel")};
    const bool with_region = annotates(ov) && ov.region;
    if (with_region && ov.tool == Tool::SelectText) {
        const bool reading = st && st->select_text && st->select_text->words.kind == WordsState::Kind::Pending;
        // The marker takes the place of a key name to show work in progress; a11y_status leaves it
        // out of its text.
        if (reading) return {KeyHint{std::string(kBusyMarker), T("overlay.select_text.reading")}};
        return {h(drag, "overlay.hint.select_words"), h("Ctrl+A", "overlay.hint.select_all"), h("Ctrl+C", "overlay.hint.copy_text"),
                h("Esc", "overlay.hint.deselect"), h("?", "overlay.hint.shortcuts")};
    }
    if (with_region && ov.tool == Tool::Measure)
        return {h(drag, "overlay.hint.measure"), h("Shift", "overlay.hint.straight"),
                h("Alt", ov.snap_to_elements ? "overlay.hint.no_edge_snap" : "overlay.hint.snap_edges"),
                h("Esc", "overlay.hint.deselect"), h("?", "overlay.hint.shortcuts")};
    // Holds the text key for the Esc hint. It only ever points at string literals, so the view
    // stays valid to the end.
    std::string_view esc;
    using S = SmartRedactState::Kind;
    const S redact = st ? st->smart_redact.kind : S::Idle;
    if (redact == S::Reading) return {h("Esc", "overlay.hint.close_panel"), h("?", "overlay.hint.shortcuts")};
    if (redact == S::Found)
        return {h("Enter", "overlay.hint.redact_selected"), h("Esc", "overlay.hint.close_panel"), h("?", "overlay.hint.shortcuts")};
    // Esc acts on the innermost thing first: an open redaction panel, then a tool or selection,
    // then a discard awaiting its second press, and cancelling last.
    if (redact == S::NoneFound || redact == S::NoOcr) esc = "overlay.hint.close_panel";
    else if (with_region && (ov.tool != Tool::Select || !ov.selection.empty())) esc = "overlay.hint.deselect";
    else if (discard_live(ov, ov.ports.now())) esc = "overlay.hint.discard";
    else esc = "overlay.hint.cancel";

    // When a capture goes on to the editor window, the Enter hint names that instead of copying.
    const bool to_window = ov.after_region != config::AfterRegion::Annotate && !ov.in_editor_window;
    std::vector<KeyHint> out;
    // Remembers that the list is about selected shapes, for which the free-resize hint at the end
    // is left out.
    bool shapes = false;
    if (!ov.region) {
        out = {h(drag, "overlay.hint.region"), h(click, "overlay.keys.window_or_element"), h(wheel, "overlay.hint.parent_child"),
               h("Enter", "overlay.hint.select_highlight"), h("Esc", esc), h("?", "overlay.hint.shortcuts")};
    } else if (annotates(ov) && !ov.selection.empty()) {
        shapes = true;
        out = {h("Enter", to_window && ov.mode == OverlayMode::Capture ? "overlay.hint.edit_window" : "overlay.hint.copy_image"),
               h("Ctrl+C", "overlay.hint.copy_shapes"), h("Ctrl+D", "overlay.hint.duplicate"), h("Del", "overlay.hint.delete"),
               h("Esc", esc), h("?", "overlay.hint.shortcuts")};
    } else if (ov.mode == OverlayMode::Capture && !ov.other_regions.empty()) {
        out = {h("Enter", to_window ? "overlay.hint.edit_window" : "overlay.hint.copy_all"),
               h(T("overlay.keys.k.shift_drag"), "overlay.hint.add_region"), h(click, "overlay.hint.pick_region"),
               h("Esc", "overlay.hint.remove_region"), h("?", "overlay.hint.shortcuts")};
    } else if (ov.mode == OverlayMode::Edit) {
        out = {h("Enter", "overlay.hint.copy"), h("Ctrl+S", "overlay.hint.save"), h("Ctrl+Z", "overlay.hint.undo"),
               h(T("overlay.keys.k.ctrl_wheel"), "overlay.hint.zoom"), h("Esc", esc), h("?", "overlay.hint.shortcuts")};
    } else if (to_window && ov.mode == OverlayMode::Capture) {
        out = {h("Enter", "overlay.hint.edit_window"), h("Ctrl+C", "overlay.hint.copy"), h("Ctrl+S", "overlay.hint.save"),
               h("Ctrl+Z", "overlay.hint.undo"), h("Esc", esc), h("?", "overlay.hint.shortcuts")};
    } else {
        out = {h("Enter", "overlay.hint.copy"), h("Ctrl+S", "overlay.hint.save"), h("Ctrl+Z", "overlay.hint.undo"),
               ov.tool != Tool::Select ? h("V", "overlay.hint.adjust_region") : h(T("overlay.keys.k.arrows"), "overlay.hint.nudge"),
               h("Esc", esc), h("?", "overlay.hint.shortcuts")};
    }
    // Every list built above ends with Esc and "?", so the new hint goes in just before these two.
    // The size test keeps end() - 2 inside the vector.
    if (!shapes && ov.tool == Tool::Select && ov.current_region_record() && out.size() >= 2)
        out.insert(out.end() - 2, h("Alt", "overlay.hint.free_resize"));
    return out;
}

// The bar belongs to the time before a region exists. It disappears once finishing has begun,
// while the shortcut sheet is shown, and for captures inside the editor window.
std::optional<ModeBarState> mode_bar(Overlay& ov) {
    if (ov.finish_rx || ov.help_shown || ov.region) return std::nullopt;
    const uint8_t m = uint8_t(ov.mode);
    if (!(m <= 3 || (ov.mode == OverlayMode::Capture && !ov.in_editor_window))) return std::nullopt;
    ModeBarState s;
    // The numbers are positions in the list of mode_tip_key. Entry 2, fullscreen, is never the
    // current one.
    switch (ov.mode) {
        case OverlayMode::OcrRegion: s.current = 6; break;
        case OverlayMode::Scrolling: s.current = 3; break;
        case OverlayMode::RecordMp4: s.current = 4; break;
        case OverlayMode::RecordGif: s.current = 5; break;
        default: s.current = ov.copy_text_mode ? 6 : ov.window_only ? 1 : 0; break;
    }
    s.copy_text_enabled = ov.shell.ocr() != nullptr;
    const config::Hotkeys& hk = ov.shell.config().hotkeys;
    // Same order as mode_tip_key; a hotkey moved here would appear in another mode's tooltip.
    const std::array<const std::string*, 7> keys = {&hk.region, &hk.window, &hk.fullscreen, &hk.scrolling,
                                                    &hk.record_mp4, &hk.record_gif, &hk.ocr};
    for (uint8_t e = 0; e < 7; ++e) {
        const std::string name = ui::mode_tip_key(e);
        const std::string d = hotkeys::parse_hotkey(*keys[e]);
        // A hotkey that yields no display text leaves the tooltip with the bare name.
        s.tips[e] = d.empty() ? name : l10n::fill_placeholders(l10n::tr("overlay.mode.tip_key"), {{"name", name}, {"key", d}});
    }
    return s;
}

// Makes room for the mode bar. The six hints shown without a region shrink to four: drag, click,
// Esc and "?".
std::vector<KeyHint> shown_hints(std::vector<KeyHint> hints, bool with_mode_bar) {
    if (!with_mode_bar) return hints;
    // The wheel hint is recognised by its translated key name, so this must look up the same text
    // as hint_list.
    const std::string wheel = T("overlay.keys.k.wheel");
    std::erase_if(hints, [&](const KeyHint& k) { return k.key == "Enter" || k.key == wheel; });
    return hints;
}

// With a region the parts are the status, the tool when annotating, and the size; without one the
// hints replace the last two. The parts are joined with a full stop and a blank.
std::string a11y_status(const Overlay& ov, const std::optional<std::string>& status, const std::vector<KeyHint>& hints) {
    std::vector<std::string> parts;
    if (status) parts.push_back(*status);
    if (ov.region) {
        if (annotates(ov)) parts.push_back(ui::tool_label(uint8_t(ov.tool)));
        parts.push_back(l10n::fill_placeholders(l10n::tr("overlay.a11y.size"), {{"w", ov.region->w}, {"h", ov.region->h}}));
    } else {
        for (const KeyHint& k : hints) parts.push_back(fmt::format("{}: {}", k.key == kBusyMarker ? "" : k.key, k.text));
    }
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty()) out += ". ";
        out += p;
    }
    return out;
}

// Gives the opacity to fade towards: 0.15 when something comes within 48 points of the bar, 1
// otherwise. A bar of 200 by 40 at (100, 100) has a zone of 296 by 136 starting at (52, 52).
float hint_fade_target(std::optional<RectF> bar, std::optional<PtF> p, bool dragging, bool with_mode_bar,
                       std::optional<RectF> selection) {
    if (!bar) return 1;
    const RectF g{bar->x - 48, bar->y - 48, bar->w + 96, bar->h + 96};
    // With the mode bar present, a pointer that is not dragging does not dim it, since the user
    // may be on the way to click one of its entries.
    if (p && p->x >= g.x && p->y >= g.y && p->x <= g.x + g.w && p->y <= g.y + g.h && (dragging || !with_mode_bar)) return 0.15f;
    // A selection that overlaps or just touches the zone dims the bar, whatever the pointer does.
    if (selection && selection->x <= g.x + g.w && selection->x + selection->w >= g.x && selection->y <= g.y + g.h &&
        selection->y + selection->h >= g.y)
        return 0.15f;
    return 1;
}

// ---- Bars ----

ToolbarState toolbar_state(const Overlay& ov) {
    // Starts from the overlay's own colour and width, then lets a single selected shape replace
    // them, so that the toolbar shows what an edit would start from.
    ToolbarState s;
    s.colour = ov.color;
    s.width = ov.stroke_width;
    if (ov.selection.size() == 1) {
        const auto it = std::find_if(ov.doc.shapes.begin(), ov.doc.shapes.end(), [&](const Shape& sh) { return sh.id == ov.selection[0]; });
        // A cursor shape keeps the overlay's values, as does an id that is not found in the
        // document.
        if (it != ov.doc.shapes.end() && !it->kind.template is<ShapeKind::Cursor>()) {
            Color c = it->style.color;
            // A text with a pill shows the pill's colour and a filled callout its fill; a cover
            // text shows the colour of its letters.
            if (const auto* t = it->kind.get_if<ShapeKind::Text>(); t && t->background && !t->cover) c = *t->background;
            else if (it->kind.is<ShapeKind::Callout>() && it->style.fill) c = *it->style.fill;
            // The swatch is made opaque, so a translucent shape colour still shows clearly.
            s.colour = Color{c[0], c[1], c[2], 255};
            float w = it->style.width;
            // Both highlighter kinds store four times the toolbar's number: a stored 48 is shown
            // as 12.
            if (it->kind.is<ShapeKind::Highlighter>() || it->kind.is<ShapeKind::HighlightBox>()) w /= 4;
            s.width = std::clamp(w, 1.0f, 64.0f);
        }
    }
    s.tool = uint8_t(ov.tool);
    if (ov.tool == Tool::Highlighter) s.highlighter_box = ov.highlighter_box;
    s.eyedropper = ov.eyedropper;
    return s;
}

// The alpha is left out; Color{255, 0, 16, 90} gives #FF0010.
std::string hex_rgb(Color c) { return fmt::format("#{:02X}{:02X}{:02X}", c[0], c[1], c[2]); }

// NaN has no integer value, so it is caught first; values outside the range are held at the limits
// by the saturating cast.
int32_t width_number(float w) {
    if (std::isnan(w)) return 0;
    return saturating_cast<int32_t>(std::round(w));
}

ActionsBarState actions_bar_state(Overlay& ov) {
    ActionsBarState s;
    // In other modes the field keeps its default, whatever the overlay holds.
    if (ov.mode == OverlayMode::Capture) s.add_regions = ov.add_regions;
    s.ocr_available = ov.shell.ocr() != nullptr;
    const ToolStates* st = states_of(ov);
    // Any state other than Idle counts as open, including those where nothing was found.
    s.smart_redact_open = st && st->smart_redact.kind != SmartRedactState::Kind::Idle;
    s.scan_open = st && st->scan.has_value();
    s.beautify_panel_open = ov.beautify_panel_open;
    s.beautify_on = ov.beautify.enabled;
    s.editing_history_item = ov.edit_source && ov.edit_source->editing.has_value();
    // Offered only for a fresh capture on the overlay, not for an image that came from an edit
    // source or in the editor window.
    s.more_available = ov.mode == OverlayMode::Capture && !ov.edit_source && !ov.in_editor_window;
    s.more_open = ov.open_panel == 2;
    if (!ov.in_editor_window)
        s.edit_in_window = ov.after_region != config::AfterRegion::Annotate && ov.mode == OverlayMode::Capture && ov.region;
    return s;
}

// ---- Width, picker ----

bool width_selected(float w, float current) { return std::fabs(w - current) < 0.5f; }
// A dot shows the true width between 2 and 18; thinner and thicker strokes stay at radius 1 and 9.
float width_dot_radius(float w) { return std::clamp(w / 2, 1.0f, 9.0f); }

// Any number other than 1 and 2 reads as Hex, so an unknown format still has a name.
std::string_view picker_format_name(uint8_t f) { return f == 1 ? "RGB" : f == 2 ? "HSL" : "Hex"; }

// Entries that are not valid colours are skipped, but each swatch keeps its index in the original
// list: with a bad second entry of three, the swatches carry 0 and 2. Renumbering them would make
// a click refer to the wrong colour.
std::vector<PickerSwatch> picker_swatches(const std::vector<std::string>& recent, std::string_view format) {
    std::vector<PickerSwatch> out;
    const PickerFormat f = PickerFormat::parse(format);
    for (std::size_t i = 0; i < recent.size(); ++i) {
        const auto c = config::parse_hex_color(recent[i]);
        if (!c) continue;
        PickerSwatch s{i, {c->r, c->g, c->b}, {}};
        s.tooltip = l10n::fill_placeholders(l10n::tr("overlay.picker.copy_value"), {{"value", PickerFormat::format_color(f, s.rgb)}});
        out.push_back(std::move(s));
    }
    return out;
}

// ---- Size chips ----

std::optional<std::pair<uint32_t, uint32_t>> parse_exact_size(std::string_view text) {
    // Each run of digits is read as a number whatever its length: leading zeros count for
    // nothing, and a value past the unsigned 32-bit range is held just above it, which the range
    // check refuses.
    constexpr uint64_t kTooLarge = uint64_t(std::numeric_limits<uint32_t>::max()) + 1;
    // Anything that is not a digit separates numbers, so "1280x720", "1280 × 720" and "1280, 720"
    // all give the same pair.
    std::vector<uint64_t> nums;
    uint64_t cur = 0;
    bool in_number = false;
    const auto flush = [&] {
        if (in_number) nums.push_back(cur);
        cur = 0;
        in_number = false;
    };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= '0' && c <= '9') {
            // Capping at each digit also keeps the sum from overflowing: ten times the cap plus
            // nine fits easily in 64 bits.
            cur = std::min<uint64_t>(cur * 10 + uint64_t(c - '0'), kTooLarge);
            in_number = true;
            ++i;
            continue;
        }
        flush();
        // One blank for a whole character, however many bytes it takes.
        std::size_t n = 1;
        // The length comes from the first byte of the UTF-8 character. If the text ends early, i
        // passes its size and the loop stops.
        if (c >= 0xF0) n = 4;
        else if (c >= 0xE0) n = 3;
        else if (c >= 0xC0) n = 2;
        i += n;
    }
    // Closes a number that runs to the end of the text; without it, "800x600" would yield only
    // 800.
    flush();
    // Exactly two numbers are accepted, so "1 280 x 720" is refused instead of being read as 1 by
    // 280.
    if (nums.size() != 2) return std::nullopt;
    for (uint64_t v : nums)
        if (v < 1 || v > 2147483647ull) return std::nullopt;
    return std::pair{uint32_t(nums[0]), uint32_t(nums[1])};
}

// No value means that a ratio is set but is not in the list. The numbers are compared as they
// stand, so 32 by 18 does not match the 16:9 row.
std::optional<uint8_t> aspect_row(bool on, uint32_t w, uint32_t h) {
    if (!on) return 0;
    if (w == 16 && h == 9) return 1;
    if (w == 4 && h == 3) return 2;
    if (w == 1 && h == 1) return 3;
    return std::nullopt;
}

bool chips_hidden_by_interaction(const Overlay& ov) {
    const Interaction& i = ov.interaction;
    switch (i.kind) {
        case K::DrawShape: case K::DragHandle: case K::Marquee: case K::Pan: return true;
        // Merely pressing on a shape keeps the chips; they go once it has moved.
        case K::MoveShapes: return i.moved;
        default: return false;
    }
}

// A rectangle still being drawn takes precedence over the existing region, and the zoom and aspect
// chips stay away until it is finished.
std::optional<ChipsModel> chips_model(const Overlay& ov, std::optional<PxRect> drawing) {
    if (!ov.region && !drawing) return std::nullopt;
    if (chips_hidden_by_interaction(ov)) return std::nullopt;
    const PxRect r = drawing ? *drawing : *ov.region;
    ChipsModel m;
    // A negative extent counts as zero; converted directly to unsigned it would become a huge
    // number.
    m.w = uint32_t(std::max(0, r.w));
    m.h = uint32_t(std::max(0, r.h));
    // When editing, the size is that of the document, not of the region.
    if (ov.mode == OverlayMode::Edit) {
        m.w = ov.doc.base_width;
        m.h = ov.doc.base_height;
    }
    // The small tolerances absorb rounding left over from zooming and panning back, so the zoom
    // chip does not linger at the normal view.
    const bool identity = std::fabs(ov.view_offset.x) < 0.01f && std::fabs(ov.view_offset.y) < 0.01f &&
                          std::fabs(ov.view_scale - 1) < 0.0001f;
    // The zoom is relative to the image's own pixels: a view scale of 0.5 with an image scale of 2
    // shows 100.
    if (ov.region && !drawing && (!identity || ov.mode == OverlayMode::Edit))
        m.zoom = saturating_cast<int32_t>(std::round(double(ov.view_scale) * double(ov.image_scale) * 100));
    m.aspect = ov.mode == OverlayMode::Capture && !drawing;
    // The current region is not in other_regions, so two others make three.
    if (!ov.other_regions.empty()) m.regions = uint32_t(ov.other_regions.size() + 1);
    return m;
}

// ---- Beautify ----

void normalise_beautify(config::Beautify& b) {
    b.padding = std::min<uint32_t>(b.padding, 256);
    // std::clamp would pass NaN through, as every comparison with it is false, so it becomes 0
    // first.
    float r = std::isnan(b.corner_radius) ? 0.0f : std::clamp(b.corner_radius, 0.0f, 48.0f);
    b.corner_radius = std::round(r);
}

// Only the letters A to Z are folded; all other bytes, including those of accented letters, must
// match exactly.
bool same_text_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (low(a[i]) != low(b[i])) return false;
    }
    return true;
}

std::optional<std::string> beautify_size_note(uint32_t w, uint32_t h, const config::Beautify& b) {
    // The frame falls back in two stages: result 1 means that the aspect is given up and only the
    // padding stays, 2 that the image gets no frame at all.
    switch (beautify::exceeds_pixel_limit(w, h, b)) {
        case 2: return T("overlay.beautify.unframed");
        case 1: {
            // Indexed by the enum value, so the order must follow BeautifyAspect. Free takes a
            // translated word instead.
            static constexpr std::array<std::string_view, 4> names = {"", "16:9", "1:1", "4:5"};
            const std::string aspect = b.aspect == config::BeautifyAspect::Free ? T("overlay.beautify.aspect_free")
                                                                                : std::string(names[std::size_t(b.aspect)]);
            return l10n::fill_placeholders(l10n::tr("overlay.beautify.padding_only"), {{"aspect", aspect}});
        }
        default: return std::nullopt;
    }
}

// ---- Smart redaction ----

std::optional<std::pair<uint32_t, uint32_t>> redact_hover_op(std::optional<std::size_t> now, std::optional<std::size_t> stored) {
    // Reports changes only, so a pointer resting on one finding adds no operation each frame.
    // Going from finding 2 to 5 gives {1, 5}; leaving it gives {0, 0}.
    if (!now) {
        if (stored) return std::pair<uint32_t, uint32_t>{0, 0};
        return std::nullopt;
    }
    if (stored != now) return std::pair<uint32_t, uint32_t>{1, uint32_t(*now)};
    return std::nullopt;
}

// ---- Scan ----

namespace {
// An empty line counts as blank, since the loop never runs. The first character that is not white
// space ends the search.
bool blank_line(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
            ++i;
            continue;
        }
        // U+0085, U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
        const std::string_view rest = s.substr(i);
        static constexpr std::array<std::string_view, 8> wide = {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8",
                                                                 "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
        bool hit = false;
        for (std::string_view w : wide)
            if (rest.starts_with(w)) {
                i += w.size();
                hit = true;
                break;
            }
        // This range is tested by its last byte, which is cast because a plain char may be signed
        // and would then compare as negative.
        if (!hit && rest.size() >= 3 && rest[0] == '\xE2' && rest[1] == '\x80' && (unsigned char)rest[2] >= 0x80 &&
            (unsigned char)rest[2] <= 0x8A) {
            i += 3;
            hit = true;
        }
        if (!hit) return false;
    }
    return true;
}
}  // namespace

// Keeps the first max lines that are not blank. For "a", a blank line, "b" and "c" with max 2, the
// result is "a" and "b" with an ellipsis after the b.
std::string split_lines(std::string_view text, std::size_t max) {
    std::vector<std::string_view> kept;
    std::size_t start = 0;
    // The equality lets text that ends in a line feed run one more round with an empty last line,
    // which is then dropped as blank.
    while (start <= text.size()) {
        const std::size_t lf = text.find('\n', start);
        std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!blank_line(line)) kept.push_back(line);
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    std::string out;
    for (std::size_t i = 0; i < kept.size() && i < max; ++i) {
        if (i) out += '\n';
        out += kept[i];
    }
    // Blank lines are not counted, so the ellipsis appears only when real text was left out.
    if (kept.size() > max) out += "\xE2\x80\xA6";
    return out;
}

uint64_t live_copied_kind(uint64_t kind, Instant at, Instant now) {
    // 3 stands for nothing copied, and no kind below it remains live after 1500 ms.
    if (kind >= 3 || now - at >= std::chrono::milliseconds(1500)) return 3;
    return kind;
}

bool shows_copied(uint64_t kind, uint64_t index, uint64_t copied_kind, uint64_t copied_index) {
    // Kind 0 has several rows, so its index must match too; for the other kinds the index is
    // ignored.
    return kind == copied_kind && (kind != 0 || index == copied_index);
}

// ---- Sheet ----

float group_width(const GroupMeasure& g) {
    if (g.rows == 0) return 10;
    // tw has a line to itself, while kw and dw share one with a gap of 10; the wider line decides.
    return std::max(g.tw, g.kw + 10 + g.dw);
}

// The maxima are taken separately, because stacked groups share one key column. Groups with kw 50,
// dw 100 and kw 80, dw 60 need 80 + 10 + 100 = 190, more than either does alone.
float column_width(const std::vector<GroupMeasure>& groups, std::size_t first, std::size_t count) {
    if (count == 0) return 10;
    float kw = 0, dw = 0, tw = 0;
    for (std::size_t i = first; i < first + count; ++i) {
        kw = std::max(kw, groups[i].kw);
        dw = std::max(dw, groups[i].dw);
        tw = std::max(tw, groups[i].tw);
    }
    return std::max(tw, kw + 10 + dw);
}

namespace {
// Three rows give 83: 21 for each row and 20 for the title.
float group_height(const GroupMeasure& g) { return float(g.rows) * 21 + 20; }
}  // namespace

// Divides the groups, in their given order, into at most four columns that fit the width W and are
// as low as possible.
ColumnPlan plan_columns(const std::vector<GroupMeasure>& g, float W) {
    ColumnPlan plan;
    const std::size_t n = g.size();
    if (n == 0) return plan;
    const float avail = W - 76;
    // Up to four groups each get their own column if they fit side by side with gaps of 32, which
    // is the lowest plan there can be.
    if (n <= 4) {
        float sum = 32 * float(n - 1);
        for (const GroupMeasure& m : g) sum += group_width(m);
        if (sum <= avail) {
            plan.counts.assign(n, 1);
            for (const GroupMeasure& m : g) plan.height = std::max(plan.height, group_height(m));
            return plan;
        }
    }
    // There is a possible break after each group but the last. The cap of 16 limits the search to
    // 65536 plans; groups past the seventeenth all stay in the last column.
    const std::size_t k = std::min<std::size_t>(n - 1, 16);
    bool found = false;
    // Each set bit ends a column after that group. With four groups, mask 2 breaks after the
    // second and gives the counts 2 and 2.
    for (uint32_t mask = 0; mask < (1u << k); ++mask) {
        std::vector<std::size_t> counts;
        std::size_t cur = 0;
        for (std::size_t i = 0; i < n; ++i) {
            ++cur;
            if (i < k && (mask >> i & 1u)) {
                counts.push_back(cur);
                cur = 0;
            }
        }
        // The last group never has a break bit, so the final column is never empty.
        counts.push_back(cur);
        if (counts.size() > 4) continue;
        float width = 32 * float(counts.size() - 1), height = 0;
        std::size_t first = 0;
        for (std::size_t c : counts) {
            width += column_width(g, first, c);
            float h = 18 * float(c - 1);
            for (std::size_t i = first; i < first + c; ++i) h += group_height(g[i]);
            height = std::max(height, h);
            first += c;
        }
        if (width > avail) continue;
        // The lowest plan wins, and at equal height the one with fewer columns. The counts are
        // moved away only after this last use.
        if (!found || height < plan.height || (height == plan.height && counts.size() < plan.counts.size())) {
            plan.counts = std::move(counts);
            plan.height = height;
            found = true;
        }
    }
    // When even a single column is too wide, everything is stacked in one column anyway, so the
    // caller always gets a plan that covers all groups.
    if (!found) {
        plan.counts = {n};
        plan.height = 18 * float(n - 1);
        for (const GroupMeasure& m : g) plan.height += group_height(m);
    }
    return plan;
}

uint8_t sheet_layout(OverlayMode mode) {
    if (mode == OverlayMode::Capture) return 1;
    if (mode == OverlayMode::Edit) return 2;
    return 0;
}

// Takes the pointer from this frame's snapshot, else the last position stored, else the cursor
// position of the capture.
CursorMonitor cursor_monitor(const Overlay& ov, const PointerSnapshot& snap, float ppp) {
    PtF p{float(ov.capture_cursor[0]), float(ov.capture_cursor[1])};
    if (snap.screen_pos) p = *snap.screen_pos;
    else if (ov.pointer_pos) p = *ov.pointer_pos;
    CursorMonitor out;
    for (const MonitorRect& m : ov.monitors) {
        // The right and bottom edges are excluded, so x 1920 between two monitors belongs to the
        // second one alone.
        if (p.x >= float(m.x) && p.y >= float(m.y) && p.x < float(m.x) + float(m.w) && p.y < float(m.y) + float(m.h)) {
            out.rect = {float(m.x) / ppp, float(m.y) / ppp, float(m.w) / ppp, float(m.h) / ppp};
            out.scale_percent = saturating_cast<int32_t>(std::round(double(m.scale) * 100));
            out.found = true;
            return out;
        }
    }
    // A pointer on no monitor falls back to the whole frozen image, or to an empty rectangle when
    // there is none; found is not set.
    out.rect = {0, 0, float(ov.frozen ? ov.frozen->width() : 0) / ppp, float(ov.frozen ? ov.frozen->height() : 0) / ppp};
    return out;
}

RectF region_points(const Overlay& ov, PxRect r, float ppp) {
    const float S = ov.view_scale;
    // The edges are rounded, not the size, so neighbouring regions share an edge on a whole pixel.
    // At scale 1.5 without offset, x 1 and width 3 give edges 2 and 6, a width of 4, where
    // rounding 4.5 by itself would give 5.
    const float x0 = std::round(float(r.x) * S + ov.view_offset.x), y0 = std::round(float(r.y) * S + ov.view_offset.y);
    const float x1 = std::round(float(r.x + r.w) * S + ov.view_offset.x), y1 = std::round(float(r.y + r.h) * S + ov.view_offset.y);
    return {x0 / ppp, y0 / ppp, (x1 - x0) / ppp, (y1 - y0) / ppp};
}

}  // namespace panels
}  // namespace qm::overlay
