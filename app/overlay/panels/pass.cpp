/*
 * Builds one overlay frame's floating areas from the session's state and returns what the controls
 * asked for as a list of actions. `hook` samples the hover and keyboard state into the frame
 * input, then returns a closure that runs `ui_pass` later with the scale it saw. `ui_pass` divides
 * pixel positions by that scale to lay areas out in points, and the area builders push into the
 * one `actions` list. Some state bypasses the list: bar sizes, the exact-size text and the sheet's
 * scroll go straight into the session, while the hint bar's and buttons' rectangles go into a
 * `Memo` in the GUI context. Placement therefore leans on the frame before, and changed bar sizes
 * ask for another frame.
 */
#include "app/overlay/panels/pass.hpp"

#include <imgui.h>

#include <cmath>

#include "app/gui/rect.hpp"
#include "app/gui/ui.hpp"
#include "app/l10n/catalogs.hpp"
#include "app/l10n/l10n.hpp"
#include "app/overlay/panels/bodies.hpp"
#include "app/overlay/panels/context_bar.hpp"
#include "app/overlay/session/shapes.hpp"
#include "app/overlay/tools/tools.hpp"
#include "core/image/picker_format.hpp"

namespace qm::overlay::panels {

namespace {

using A = UiAction::Kind;
using K = Interaction::Kind;
using TC = theme::Color;

// Needs a non-zero `ppp`, which `ui_pass` ensures before its first call. At a scale of 2 the pixel
// rectangle {100, 50, 200, 80} becomes {50, 25, 100, 40}.
RectF px_to_pt(PxRect r, float ppp) { return {float(r.x) / ppp, float(r.y) / ppp, float(r.w) / ppp, float(r.h) / ppp}; }

// NaN is caught first because clamping would pass it on and converting it to an integer is
// undefined. The 2e9 limits fit in an int32_t, so infinities convert too. Halves round away from
// zero: 2.5 gives 3 and -2.5 gives -3.
int32_t to_int(float v) { return std::isnan(v) ? 0 : int32_t(std::clamp(std::round(v), -2e9f, 2e9f)); }

// The region being drawn, as its size follows the aspect in force.
std::optional<PxRect> drawing_rect(const Overlay& ov, const PointerSnapshot& snap) {
    const Interaction& in = ov.interaction;
    // A press that has not moved yet counts as no drawing, so the stored region, its chips and its
    // bars stay in place until the drag really starts.
    if (in.kind != K::RegionDraw || !in.moved) return std::nullopt;
    selection::Aspect aspect;
    // Shift forces a square and wins over the aspect lock, unless the region is being pushed. With
    // a 16:9 lock, Shift alone gives 1:1, while Shift with `region_pushed` set falls through to
    // 16:9.
    if (snap.shift && !ov.region_pushed) aspect = std::pair<uint32_t, uint32_t>{1, 1};
    else if (ov.aspect_lock.on) aspect = std::pair{ov.aspect_lock.w, ov.aspect_lock.h};
    // The drag's points are rounded to whole pixels, and the frozen image's full size is handed
    // over as the bounds.
    return selection::rect_from_drag(to_int(in.a.x), to_int(in.a.y), to_int(in.c.x), to_int(in.c.y),
                                     PxRect{0, 0, int32_t(ov.frozen->width()), int32_t(ov.frozen->height())}, aspect);
}

// What the pass keeps for the next frame besides the session's fields.
struct Memo {
    // Where the three buttons stood when the bars were last built. The menus that hang from them
    // read these before the current pass stores its own.
    RectF colour_button, width_button, more_button;
    std::optional<RectF> hint_bar;
};
// The fixed id makes every pass over the same context get the same `Memo`. The first call stores a
// default one, with zero rectangles and no hint bar.
Memo& memo(gui::Context& ctx) {
    return ctx.memory().get_or_insert_with<Memo>(gui::make_id(0, "quillmark-ov-pass"), [] { return Memo{}; });
}

// The only area shown while the session finishes. The pivot of {0.5, 0.5} puts its middle, not its
// corner, on the centre of the cursor's monitor.
void busy_card(gui::Context& ctx, const CursorMonitor& mon, const theme::Palette& pal) {
    ui::AreaStyle st = ui::panel_style(pal, 0.96f, 8, {14, 8}, false);
    st.tooltip_order = true;
    st.interactable = false;
    ui::area(ctx, "busy", gui::centre(mon.rect), {0.5f, 0.5f}, st, [&](gui::Ui& ui) { ui::busy_row(ui, pal); }, 18);
}

}  // namespace

void prepare_fonts(gui::Context& ctx) {
    // The families and sizes (points) of the panels' texts, the region badges' numbers (11) and
    // the hovered element's label on the live layer (12.5).
    static constexpr std::pair<std::string_view, float> kFonts[] = {
        {gui::kProportional, 11},     {gui::kProportional, 11.5f}, {gui::kProportional, 12},
        {gui::kProportional, 12.5f},  {gui::kProportional, 13},    {gui::kProportional, 15},
        {theme::kSemiboldFamily, 10}, {theme::kSemiboldFamily, 12}, {theme::kSemiboldFamily, 13},
        {theme::kSemiboldFamily, 15}, {gui::kMonospace, 12},
    };
    // The returned font is dropped because the call is made for its effect on the atlas. A panel
    // that starts to use another family or size needs an entry in this table, or its first frame
    // may rebuild the atlas.
    for (const auto& [family, size] : kFonts) (void)ctx.font(family, size);
    // The English table only supplies the keys; `tr` turns each into the text that will really be
    // shown, and that is what gets noted.
    for (const l10n::CatalogEntry& e : l10n::catalog_table(l10n::CatalogLang::en, l10n::Namespace::overlay).entries)
        ctx.note_text(l10n::tr(e.key));
}

PanelInput panel_input() {
    PanelInput in;
    // The active-item half keeps the answer true while a control is held and the pointer has been
    // dragged off its window, so such a drag is not taken for one on the canvas.
    in.over_panel = ImGui::IsWindowHovered(ImGuiHoveredFlags_AnyWindow) || ImGui::IsAnyItemActive();
    in.text_field_focused = ImGui::GetIO().WantTextInput;
    return in;
}

Overlay::UiPass hook(gui::Context& ctx, FrameInput& input, TextureLookup textures) {
    const PanelInput p = panel_input();
    // Written before the closure is returned, so the session's update, which takes that closure,
    // already sees this frame's answers.
    input.over_panel = p.over_panel;
    // A control showing the keyboard focus holds the keys as a text field does: Space and Enter
    // are its own. An Escape on it only drops the focus (the GUI layer uses that press up); in a
    // text field Escape reaches the session too.
    input.text_field_focused = p.text_field_focused || ctx.input().focus_on_widget;
    const float ppp = input.ppp;
    // The context is captured by reference and must outlive the closure. The scale and the texture
    // lookup are held by the closure itself, so later changes to `input` do not reach it.
    return [&ctx, ppp, textures = std::move(textures)](Overlay& ov, const PointerSnapshot& snap) {
        return ui_pass(ov, ctx, snap, ppp, textures);
    };
}

// The order in which areas are built matters: it is the order Tab walks the controls and the order
// in which their actions are returned.
std::vector<UiAction> ui_pass(Overlay& ov, gui::Context& ctx, const PointerSnapshot& snap, float ppp, const TextureLookup& textures) {
    std::vector<UiAction> actions;
    // Every pixel position below is divided by the scale, so zero or a negative value is replaced
    // by 1, which treats pixels as points.
    if (ppp <= 0) ppp = 1;
    const auto [dark, accent] = theme::current(ctx);
    const theme::Palette& pal = theme::palette(dark);
    const TC readable = theme::readable_accent(accent, dark);
    const CursorMonitor mon = cursor_monitor(ov, snap, ppp);
    // Tab switches the picked colour's format in the pick-colour overlay and moves the keyboard
    // focus through the controls elsewhere. The arrows nudge the region or the shapes while no
    // control shows the focus; the GUI layer keeps them from focusing a control then.
    if (ov.mode == OverlayMode::PickColor) gui::cancel_focus_moves(ctx);
    // While `finish_rx` holds a value the pass ends here with an empty list, so no control can ask
    // for anything more. The memo and the accessibility status are not touched in such a pass.
    if (ov.finish_rx) {
        busy_card(ctx, mon, pal);
        return actions;
    }
    Memo& m = memo(ctx);
    const bool loupe = loupe_wanted(ov, snap);
    const Status status = status_text(ov, loupe);
    // A status can change with time alone, so the frame that updates it is asked for here instead
    // of waiting for input.
    if (status.repaint_after) ctx.request_repaint_after(*status.repaint_after, gui::RepaintCause::here("overlay status"));
    const std::optional<ModeBarState> mb = mode_bar(ov);
    const std::vector<KeyHint> hints = shown_hints(hint_list(ov), mb.has_value());
    const std::optional<PxRect> drawing = drawing_rect(ov, snap);
    std::optional<RectF> selection_pts;
    // This rectangle only feeds the hint bar's fade. It stays empty in the editor, and a region
    // being drawn takes the place of the stored one.
    if (ov.mode != OverlayMode::Edit) {
        if (drawing) selection_pts = region_points(ov, *drawing, ppp);
        else if (ov.region) selection_pts = region_points(ov, *ov.region, ppp);
    }

    // Hint bar.
    RectF hint_rect;
    if (status.text || !hints.empty() || mb) {
        std::optional<PtF> pointer;
        if (snap.screen_pos) pointer = PtF{snap.screen_pos->x / ppp, snap.screen_pos->y / ppp};
        // `WaitRelease` counts as not dragging, just as `Idle` does.
        const bool dragging = !(ov.interaction.kind == K::Idle || ov.interaction.kind == K::WaitRelease);
        // The bar is not laid out yet at this point, so the fade is judged by the rectangle it had
        // when last drawn.
        const float target = hint_fade_target(m.hint_bar, pointer, dragging, mb.has_value(), selection_pts);
        const float fade = ctx.animate_value(gui::make_id(0, "quillmark-ov-hint-fade"), target, 0.12f);
        // A status text or the mode bar keeps the background at full strength, and only a bar of
        // plain hints fades with its frame. At a fade of 0.5 the fill is scaled by 0.45 for hints
        // alone, but by 0.9 with a status. The row still gets the raw fade for its own parts.
        const float F = status.text || mb ? 1.0f : fade;
        ui::AreaStyle st;
        st.fill = pal.surface.scaled(0.9f * F);
        st.stroke = pal.divider.scaled(F);
        st.rounding = 8;
        st.margin = {12, 6};
        // Only the mode bar has something to click, so without it the bar is not interactable.
        st.interactable = mb.has_value();
        hint_rect = ui::area(ctx, "hint", {mon.rect.x + mon.rect.w / 2, mon.rect.y + 18}, {0.5f, 0}, st,
                             [&](gui::Ui& ui) { ui::hint_row(ui, accent, mb, pal, actions, status.text, hints, fade); }, 22);
        // A width of 1 or less is taken as not measured yet and is not remembered, so the next
        // fade works without a bar instead of with a bogus one.
        m.hint_bar = hint_rect.w > 1 ? std::optional<RectF>(hint_rect) : std::nullopt;
    } else {
        // Without this, a bar that comes back later would fade by the place of one long gone.
        m.hint_bar.reset();
    }

    // Accessibility status.
    const std::string a11y = a11y_status(ov, status.text, hints);
    // Published even when no hint bar is drawn, in which case its rectangle is the default one. It
    // comes after the bar so that the node can carry the bar's real place.
    ctx.widget_info(gui::make_id(0, kStatusNode), gui::Role::Status, a11y, hint_rect);

    // Picker.
    if (ov.mode == OverlayMode::PickColor && !ov.help_shown) {
        const config::Editor& ed = ov.shell.config().editor;
        const uint8_t format = PickerFormat::parse(ed.picker_format).kind();
        ui::area(ctx, "picker", {mon.rect.x + mon.rect.w / 2, mon.rect.y + 64}, {0.5f, 0}, ui::panel_style(pal, 0.97f, 10, {12, 10}),
                 [&](gui::Ui& ui) { picker_panel(ui, pal, format, ed.picker_recent, ed.picker_format, actions); }, 26);
    }

    // Shortcut sheet.
    if (ov.help_shown) {
        // In the editor the sheet is centred in the whole window; over a capture it keeps to the
        // cursor's monitor, so that it does not straddle two.
        const RectF space = ov.mode == OverlayMode::Edit ? RectF{0, 0, ImGui::GetIO().DisplaySize.x, ImGui::GetIO().DisplaySize.y} : mon.rect;
        ui::AreaStyle st = ui::panel_style(pal, 1.0f, 10, {22, 18});
        st.tooltip_order = true;
        ui::area(ctx, "shortcuts", gui::centre(space), {0.5f, 0.5f}, st, [&](gui::Ui& ui) {
            const std::vector<ShortcutGroup> groups = shortcut_rows(sheet_layout(ov.mode));
            const std::vector<GroupMeasure> ms = measure_groups(ui, groups);
            const ColumnPlan plan = plan_columns(ms, space.w);
            // Keeps 102 points of the height for what surrounds the body, but never gives the body
            // less than 80. A space 400 high leaves 298, and one 150 high still gets 80.
            const float max_body = std::max(space.h - 102, 80.0f);
            // NaN stands for "scroll to the end" and is resolved with the end the last pass
            // measured. It must be replaced before the body is drawn, and the clamp below would
            // miss it, since a comparison with NaN is false.
            if (std::isnan(ov.help_scroll)) ov.help_scroll = ov.help_scroll_max;
            const float overflow = shortcut_sheet_body(ui, accent, pal, groups, ms, plan, max_body, ov.help_scroll);
            ov.help_scroll_max = overflow;
            // The real end is known only once the body has been laid out, so a scroll beyond it is
            // pulled back here for the next frame.
            if (ov.help_scroll > overflow) ov.help_scroll = overflow;
        });
    }

    // Element label: the hovered element's text by its top-left corner, while nothing else is
    // going on.
    if (!ov.region && ov.interaction.kind == K::Idle && !ov.help_shown && ov.hover_rect && ov.hover_label) {
        const RectF r = region_points(ov, *ov.hover_rect, ppp);
        ui::AreaStyle st = ui::panel_style(pal, 0.94f, 6, {9, 4}, false);
        // The label lies near the element under the pointer, so it must not count as a panel that
        // the pointer is over.
        st.interactable = false;
        ui::area(ctx, "element", element_label_position({r.x, r.y}), {0, 0}, st,
                 [&](gui::Ui& ui) { ui::element_tag(ui, *ov.hover_label, pal); });
    }

    // Size chips.
    const bool annotating = ov.mode == OverlayMode::Capture || ov.mode == OverlayMode::Edit;
    if (const auto chips = chips_model(ov, drawing)) {
        // A region being drawn goes before the stored one, so the chips follow the drag.
        const PxRect r = drawing ? *drawing : *ov.region;
        const RectF rp = region_points(ov, r, ppp);
        const PxRect screen = ov.image_to_screen(r);
        const RectF monitor = px_to_pt(ov.monitor_of_rect(screen), ppp);
        ui::AreaStyle st;
        st.has_frame = false;
        // The field edits a separate string because the session is passed to the chips as well.
        // Until it is moved back below, `ov.exact_size_text` has no dependable value, so the chips
        // have to work on `text`.
        std::string text = std::move(ov.exact_size_text);
        ui::area(ctx, "chips", chips_position(rp, monitor), {0, 0}, st, [&](gui::Ui& ui) {
            size_chips(ui, *chips, ov, text, ov.exact_size_active, ov.exact_size_focus, pal, readable, actions);
        }, 22);
        ov.exact_size_text = std::move(text);
        // The focus request is good for one pass; left set, it would be made again in every frame.
        ov.exact_size_focus = false;
    }

    // Toolbars and their panels.
    if (ov.region && annotating && !drawing) {
        const PxRect screen = ov.image_to_screen(*ov.region);
        const BarPlacement place = place_bars(ov, screen, ppp);
        // Any `drag_state` but 2 counts as held, which changes the shadow of both bars and is
        // passed on to the tools bar.
        const bool held = ov.drag_state != 2;
        ui::AreaStyle st = ui::panel_style(pal, 0.96f, 10, {5, 5});
        if (held) st.shadow = ui::Shadow{{0, 14}, 36, 2, TC{0, 0, 0, 140}};
        const PtF tools_pt{place.tools.x / ppp, place.tools.y / ppp};
        const PtF actions_pt{place.actions.x / ppp, place.actions.y / ppp};
        // Filled by reference while the two bars are built and stored in the memo only after the
        // menus have been placed.
        RectF colour_button, width_button, more_button;
        const ToolbarState ts = toolbar_state(ov);
        const RectF tools_rect = ui::area(ctx, "tools", tools_pt, {0, 0}, st, [&](gui::Ui& ui) {
            ui::tools_bar(ui, pal, held, actions, ts, colour_button, dark, width_button);
        }, 34);
        const ActionsBarState as = actions_bar_state(ov);
        const RectF actions_rect = ui::area(ctx, "actions", actions_pt, {0, 0}, st, [&](gui::Ui& ui) {
            ui::actions_bar(ui, as, actions, more_button);
        }, 34);
        // The bars were placed by their sizes in the previous frame: new sizes place them again
        // in the next one, which nothing else may ask for.
        const PtF tools_size = ov.tools_bar_size, actions_size = ov.actions_bar_size;
        // An area that has not been measured keeps the last known size, so that the next placement
        // does not work with an empty one.
        if (tools_rect.w > 1) ov.tools_bar_size = {tools_rect.w, tools_rect.h};
        if (actions_rect.w > 1) ov.actions_bar_size = {actions_rect.w, actions_rect.h};
        if (ov.tools_bar_size != tools_size || ov.actions_bar_size != actions_size)
            ctx.request_repaint(gui::RepaintCause::here("bar sizes"));
        const RectF mp = px_to_pt(place.monitor, ppp);
        // The panels below hang from the actions bar. When it has no measured rectangle yet, its
        // intended position and stored size stand in.
        const RectF ar = actions_rect.w > 1 ? actions_rect : RectF{actions_pt.x, actions_pt.y, ov.actions_bar_size.x, ov.actions_bar_size.y};
        const ui::AreaStyle panel = ui::panel_style(pal, 0.97f, 10, {12, 10});

        ToolStates& tst = tools::states(ov);
        if (tst.smart_redact.kind != SmartRedactState::Kind::Idle) {
            // No input need arrive while this state is showing, so the pass asks for its own next
            // frame within 250 ms.
            if (tst.smart_redact.kind == SmartRedactState::Kind::NoneFound)
                ctx.request_repaint_after(std::chrono::milliseconds(250), gui::RepaintCause::here("smart redaction"));
            const Anchor an = hang_from_actions(ar, mp, 330, smart_panel_height(uint8_t(tst.smart_redact.kind), tst.smart_redact.hits.size()));
            // The panel reports plain pairs, and they become session actions once the area is
            // built, in the order they were reported.
            std::vector<RedactOp> ops;
            ui::area(ctx, "smart", an.pos, an.pivot, panel, [&](gui::Ui& ui) { smart_redact_panel(ui, tst.smart_redact, pal, accent, dark, ops); });
            for (const RedactOp& op : ops) {
                UiAction a;
                a.kind = A::SmartRedact;
                a.a = op.first;
                a.b = op.second;
                actions.push_back(a);
            }
        }
        if (tst.scan) {
            const ScanState& sc = *tst.scan;
            // A result of 3 means that nothing is marked as copied at the moment. Any other value
            // keeps frames coming every 250 ms, so that the mark can go away without input.
            const uint64_t ck = live_copied_kind(sc.copied_kind, sc.copied_at, ov.ports.now());
            if (ck != 3) ctx.request_repaint_after(std::chrono::milliseconds(250), gui::RepaintCause::here("scan copied"));
            const bool has_text = sc.report && sc.report->text && !sc.report->text->empty();
            // The height has to be worked out from the contents beforehand, because the anchor is
            // needed before the panel is built.
            const Anchor an = hang_from_actions(ar, mp, 350, scan_panel_height(!sc.report, sc.report ? sc.report->codes.size() : 0, has_text));
            std::vector<ScanOp> ops;
            const bool ocr = ov.shell.ocr() != nullptr;
            ui::area(ctx, "scan", an.pos, an.pivot, panel, [&](gui::Ui& ui) { scan_panel(ui, sc, ck, ocr, pal, ops); });
            for (const ScanOp& op : ops) {
                UiAction a;
                a.kind = A::ScanResult;
                a.a = uint32_t(op.first);
                a.b = uint32_t(op.second);
                actions.push_back(a);
            }
        }
        if (ov.beautify_panel_open) {
            const Anchor an = hang_from_actions(ar, mp, 350, 430);
            // The panel works on a cleaned copy, so the session's own options change only through
            // the returned action.
            config::Beautify copy = ov.beautify;
            normalise_beautify(copy);
            // The session keeps the preview current; the note is about the full image it shows,
            // and there is none while no preview exists.
            const auto& pv = ov.beautify_preview;
            const std::optional<std::string> note =
                pv ? beautify_size_note(pv->source_width, pv->source_height, copy) : std::nullopt;
            // Needs a preview, a non-zero texture id and a lookup to ask; calling an empty
            // `std::function` would throw. If one is missing the panel gets a null preview.
            const gui::Texture preview = pv && pv->texture && textures ? textures(pv->texture) : gui::Texture{};
            ui::area(ctx, "beautify", an.pos, an.pivot, panel,
                     [&](gui::Ui& ui) { beautify_panel(ui, pal, actions, copy, preview ? &preview : nullptr, note); });
            // The comparison is with the uncleaned options, so values out of range are reported
            // without a click: a padding of 300 is sent back as 256 in the first frame.
            if (!(copy == ov.beautify)) {
                UiAction a;
                a.kind = A::SetBeautify;
                a.beautify = copy;
                actions.push_back(a);
            }
        }
        const ui::AreaStyle small = ui::panel_style(pal, 0.96f, 10, {5, 5});
        // The menus hang from the buttons' rectangles in the memo, which date from an earlier
        // pass. One value selects the menu, so at most one of the three is open.
        if (ov.open_panel == 1) {
            const Anchor an = hang_from_button(m.width_button, mp, 141, 44);
            ui::area(ctx, "width", an.pos, an.pivot, small, [&](gui::Ui& ui) { ui::width_panel(ui, ts.width, accent, pal, actions); }, 34);
        } else if (ov.open_panel == 2) {
            std::vector<ui::MoreEntry> entries = ui::more_entries();
            const float w = ui::more_menu_width(ctx, entries);
            // Half of the menu's full width, its content plus the 5-point margin on both sides: a
            // content width of 200 gives 105.
            const Anchor an = hang_from_button(m.more_button, mp, (w + 10) / 2, 68);
            ui::area(ctx, "more", an.pos, an.pivot, small, [&](gui::Ui& ui) { ui::more_menu(ui, entries, w, pal, actions); });
        } else if (ov.open_panel == 0) {
            const Anchor an = hang_from_button(m.colour_button, mp, 141, ov.recent_colors.empty() ? 44 : 86);
            ui::area(ctx, "color", an.pos, an.pivot, small,
                     [&](gui::Ui& ui) { colour_panel(ui, ov.palette, ov.recent_colors, ts.colour, pal, actions); });
        }
        m.colour_button = colour_button;
        m.width_button = width_button;
        m.more_button = more_button;

        // The context bar of the one selected (or edited) text, arrow or highlighter.
        if (ov.open_panel == kNoPanel && !chips_hidden_by_interaction(ov) && ov.fonts) {
            // Both are needed: the target says which shape the bar belongs to, and the transform
            // maps that shape from image to points.
            const auto target = context_target(ov);
            const auto tf = ov.canvas_transform(ppp);
            if (target && tf) {
                const auto it = std::find_if(ov.doc.shapes.begin(), ov.doc.shapes.end(), [&](const Shape& sh) { return sh.id == target->id; });
                const RectF b = shapes::shape_bounds(*it, *ov.fonts);
                // Scales the shape's bounds into points and grows them by 6 on each side. With an
                // offset of {10, 10} and a scale of 2, bounds of {20, 20, 50, 30} become {44, 44,
                // 112, 72}.
                const RectF anchor{tf->first.x + b.x * tf->second - 6, tf->first.y + b.y * tf->second - 6, b.w * tf->second + 12,
                                   b.h * tf->second + 12};
                // Hides the outer `mon` on purpose of placement: this is the region's monitor, not
                // the cursor's. The top 48 points are then left out, so a monitor 800 high offers
                // 752.
                const RectF mon = px_to_pt(ov.monitor_of_rect(screen), ppp);
                ui::context_window(ctx, anchor, {mon.x, mon.y + 48, mon.w, mon.h - 48}, *target, pal, actions);
            }
        }
    }
    // Outside the block above, so it is called whether or not the bars are shown. It gets no
    // action list, because its copy happens directly.
    ui::select_text_button(ctx, ov, ppp, pal);

    // Loupe.
    if (loupe && snap.screen_pos) {
        const PtF pp{snap.screen_pos->x / ppp, snap.screen_pos->y / ppp};
        const LoupeView v = loupe_view(ov, pp, *snap.screen_pos, mon);
        // The foreground list is drawn over all ImGui windows, so no panel can cover the loupe.
        gui::Painter p = ctx.painter(ImGui::GetForegroundDrawList());
        paint_loupe(p, v, accent);
        ui::AreaStyle st = ui::panel_style(pal, 0.94f, 8, {10, 6}, false);
        st.tooltip_order = true;
        st.interactable = false;
        // The plate starts 138 points below the top of the loupe's box: a box at 100 has its plate
        // at 238.
        ui::area(ctx, "loupe-plate", {v.box.x, v.box.y + 132 + 6}, {0, 0}, st, [&](gui::Ui& ui) { loupe_plate(ui, v, pal, accent, dark); });
        // The copy feedback has to disappear without any input, so frames are requested while it
        // lasts.
        if (v.feedback) ctx.request_repaint_after(std::chrono::milliseconds(100), gui::RepaintCause::here("loupe copy"));
    }
    return actions;
}

}  // namespace qm::overlay::panels
