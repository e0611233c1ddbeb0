// Rows and controls of the settings pages.
#include "app/settings_ui/controls.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "app/l10n/l10n.hpp"
#include "app/settings_search/settings_search.hpp"
#include "app/settings_ui/values.hpp"
#include "app/theme/icons.hpp"
#include "app/theme/settings.hpp"
#include "app/theme/ui_common.hpp"
#include "app/theme/widget_info.hpp"
#include "app/gui/rect.hpp"

namespace qm::settings_ui {

namespace th = qm::theme;
using l10n::tr;

// Builds the rows and input controls of the settings pages on Dear ImGui and the gui layer, along
// with the texts they show. Sliders and combos draw inside add_imgui, take their frame look from
// FieldLook and then report an accessibility node; labelled runs a callback and links the nodes
// added since its mark to the row's label. The combos go through choice_box, which handles opening
// and closing while the caller's callback fills the list. Sliders and switches write straight to
// the referenced value, whereas colour_swatches returns the pick. ImGui's style and ID stacks are
// shared, so pushes and pops must balance.
void labelled(gui::Ui& ui, gui::Id label, const std::function<void()>& fn) {
    gui::Context& ctx = ui.ctx();
    const std::size_t mark = ctx.a11y_mark();
    fn();
    ctx.add_labelled_by_since(mark, label);
}

// Holds the frame style for as long as the object lives. It must be created while ImGui is drawing
// and go out of scope before the enclosing styles are popped.
FieldLook::FieldLook(gui::Context& ctx) {
    const bool dark = th::current(ctx).first;
    const th::Palette& pal = th::palette(dark);
    const th::Color fill = pal.control;
    ImGui::PushStyleColor(ImGuiCol_FrameBg, fill.to_imgui());
    // The hover and active fills are derived from the same control colour, so a palette change
    // carries over to all three states.
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, th::mix_toward(fill, dark, 0.07f).to_imgui());
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, th::mix_toward(fill, dark, 0.12f).to_imgui());
    ImGui::PushStyleColor(ImGuiCol_Border, pal.divider.to_imgui());
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6.0f);
}

FieldLook::~FieldLook() {
    // The counts must match the constructor's two variables and four colours. ImGui pops from the
    // top of its stacks, so styles pushed after this object must be gone before it is destroyed.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(4);
}

void in_list_order(gui::Ui& ui, float width, float height, const std::function<void(gui::Ui&)>& fn) {
    // The space is claimed up front at the given size, and the child then places its items left to
    // right whatever the layout of `ui` is.
    const RectF r = ui.allocate_space({width, height});
    gui::Ui row = ui.child(r, gui::Layout::left_to_right());
    fn(row);
}

void toggle_row(gui::Ui& ui, std::string_view label, std::string_view description, bool& value) {
    th::card(ui, label, description, std::nullopt, [&](gui::Ui& cell, gui::Id id) {
        // The card passes in the id of its label, which names the switch for accessibility.
        labelled(cell, id, [&] { th::toggle_switch(cell, value); });
    });
}

void group_heading(gui::Ui& ui, std::string_view text) {
    // During a search the heading drops out together with its spacing, so no gap is left behind.
    if (settings_search::search_active()) return;
    ui.add_vertical_space(14);
    const bool dark = th::current(ui.ctx()).first;
    ui.label(ui.layout_text(text, th::kSemiboldFamily, 14), th::palette(dark).text);
    ui.add_vertical_space(2);
}

void small_label(gui::Ui& ui, std::string_view text, th::Color color, float size) {
    ui.label(ui.layout_text(text, gui::kProportional, size, ui.available_width()), color);
}

th::ButtonStyle secondary_look(gui::Context& ctx) { return th::ButtonStyle::secondary(ctx); }
th::ButtonStyle accent_look(gui::Context& ctx) { return th::ButtonStyle::primary(ctx); }

bool secondary_button(gui::Ui& ui, std::string_view label, bool enabled) {
    // Disabling a child scope leaves the rest of `ui` enabled; absorb then takes the child's used
    // space back into the parent.
    gui::Ui scope = ui.child_at_cursor(ui.layout());
    if (!enabled) scope.disable();
    const gui::Response r = th::button(scope, label, secondary_look(ui.ctx()));
    ui.absorb(scope);
    // The test of `enabled` keeps a disabled button from reporting a click, whatever the response
    // holds.
    return enabled && r.clicked;
}

namespace {

// The chevron of a choice box: the built-in downward icon in a square of at most 14 points.
void paint_chevron(gui::Painter& p, RectF rect, bool enabled, const th::Palette& pal) {
    // The icon shrinks with a low box and stops growing at 14: a height of 10 gives a side of 10,
    // a height of 30 gives 14.
    const float side = std::min(rect.h, 14.0f);
    const PtF c = gui::centre(rect);
    th::paint_icon(p, {c.x - side / 2, c.y - side / 2, side, side}, th::Icon::ChevronDown,
                   enabled ? pal.text_secondary : pal.text_tertiary);
}

// The slider and its value field. `T` is the bound field's type; `step` 0 is a decimal slider.
template <typename T>
void slider_cell(gui::Ui& ui, gui::Id label, T& value, std::string_view unit, T min, T max, ImGuiDataType type) {
    gui::Context& ctx = ui.ctx();
    // The id is built from the label's, so sliders with different labels stay apart although they
    // all use "##s" and "##v" inside.
    const gui::Id id = ui.make_id("slider", std::to_string(label));
    labelled(ui, label, [&] {
        // The slider's 180, the gap of 8 and the field's 76 make 264. The same numbers are set
        // again below, so change them together.
        const RectF used = ui.add_imgui(180 + 8 + 76, [&] {
            ImGui::PushID(int(gui::imgui_id(id)));
            FieldLook look(ctx);
            ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 3));
            ImGui::SetNextItemWidth(180);
            // ImGui edits a copy, and `value` changes only when an edit is reported. Drawing the
            // slider thus leaves a stored value alone, even one out of range.
            T v = value;
            if (ImGui::SliderScalar("##s", type, &v, &min, &max, "", ImGuiSliderFlags_AlwaysClamp)) {
                if constexpr (std::is_floating_point_v<T>)
                    value = std::clamp(v, min, max);
                else
                    value = std::clamp(v, min, max);
            }
            ImGui::SameLine(0, 8);
            ImGui::SetNextItemWidth(76);
            // Made after the slider has run, so the field shows a drag in the same frame. While
            // the field is being edited ImGui keeps its own text, so refilling the buffer each
            // frame doesn't wipe the typing.
            const std::string shown = format_trimmed(double(value)) + std::string(unit);
            char buf[64];
            std::snprintf(buf, sizeof buf, "%s", shown.c_str());
            ImGui::InputText("##v", buf, sizeof buf, ImGuiInputTextFlags_AutoSelectAll);
            // The text is applied once, when the field is left after an edit, so the "1" on the
            // way to "15" is not forced up to the minimum.
            if (ImGui::IsItemDeactivatedAfterEdit()) {
                std::string_view typed = buf;
                // The unit shown with the value may be left standing while the number is edited.
                const std::string_view bare = unit.empty() ? unit : unit.substr(unit.find_first_not_of(' '));
                while (!typed.empty() && typed.back() == ' ') typed.remove_suffix(1);
                // Trailing spaces are gone by now, so "24px " still matches a unit "px". A number
                // typed without the unit passes unchanged.
                if (!bare.empty() && typed.ends_with(bare)) typed.remove_suffix(bare.size());
                // Whole numbers go through 32 bits, so a typed 300 for an 8-bit field doesn't wrap
                // before typed_value has the bounds. The old value is passed along too.
                if constexpr (std::is_floating_point_v<T>)
                    value = typed_value(typed, value, min, max);
                else
                    value = T(typed_value(typed, std::uint32_t(value), std::uint32_t(min), std::uint32_t(max)));
            }
            // Pops only the padding pushed here; `look` pops its own styles when the lambda ends.
            ImGui::PopStyleVar();
            ImGui::PopID();
        });
        // Filled after both edits, so accessibility gets this frame's value. One node covers the
        // slider and its field, unnamed here because labelled links it to the label.
        gui::WidgetState st;
        st.value = double(value);
        st.enabled = ui.enabled();
        ctx.widget_info(id, gui::Role::Slider, "", used, st);
    });
}

}  // namespace

void number_cell(gui::Ui& ui, gui::Id label, std::uint32_t& value, std::string_view unit, std::uint32_t min,
                 std::uint32_t max) {
    // The data type must match the template type, since ImGui reads and writes the value and
    // bounds through untyped pointers.
    slider_cell<std::uint32_t>(ui, label, value, unit, min, max, ImGuiDataType_U32);
}

void float_cell(gui::Ui& ui, gui::Id label, float& value, std::string_view unit, float min, float max) {
    slider_cell<float>(ui, label, value, unit, min, max, ImGuiDataType_Float);
}

void jpeg_quality_cell(gui::Ui& ui, gui::Id label, std::uint8_t& value) {
    // The bounds 40 and 100 apply on an edit; a stored quality below 40 stays until the user
    // changes it.
    slider_cell<std::uint8_t>(ui, label, value, "", 40, 100, ImGuiDataType_U8);
}

// Returns whether the list is open in this pass, not whether something was picked. `list` runs
// only while it is open.
bool choice_box(gui::Ui& ui, std::string_view id_text, float width, std::string_view text,
                const std::function<void(gui::Ui&)>& list) {
    gui::Context& ctx = ui.ctx();
    const th::Palette& pal = th::palette(th::current(ctx).first);
    const gui::Id id = ui.make_id("combo", id_text);
    bool open = false;
    const bool enabled = ui.enabled();
    const RectF r = ui.add_imgui(width, [&] {
        ImGui::PushID(int(gui::imgui_id(id)));
        FieldLook look(ctx);
        ImGui::SetNextItemWidth(width);
        // BeginCombo needs a null-terminated string, which a string_view doesn't promise.
        const std::string closed(text);
        // Stays pushed until after EndCombo, so ImGui items inside the open list get this padding
        // too.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 6));
        open = ImGui::BeginCombo("##c", closed.c_str(), ImGuiComboFlags_NoArrowButton | ImGuiComboFlags_HeightLarge);
        const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
        if (open) {
            gui::Ui inner = gui::Ui::window_content(ctx);
            // A box 150 wide gives rows of 134, and one narrower than 116 still gets 100.
            inner.set_width(std::max(width - 16, 100.0f));
            list(inner);
            // A row picked by pointer or keyboard closes the list, as a toolkit's own rows do: an
            // Enter or Space pressed while it is open, the row that took it having used it up. The
            // key that opened the list in this pass, and the repeats of a key held since, pick
            // nothing.
            const gui::InputFrame& in = ctx.input();
            const bool key_pick =
                !ImGui::IsWindowAppearing() && std::any_of(in.events.begin(), in.events.end(), [](const gui::InputEvent& e) {
                    return e.kind == gui::InputEvent::Kind::Key && e.pressed && !e.repeat && !e.modifiers.any() &&
                           (e.key == gui::Key::Enter || e.key == gui::Key::Space);
                });
            // The rows have run by now, so the pick is stored before the list closes. The pointer
            // counts only over the list; a click elsewhere is left to ImGui, which closes popups
            // itself.
            if ((ImGui::IsMouseReleased(ImGuiMouseButton_Left) && ImGui::IsWindowHovered()) || key_pick)
                ImGui::CloseCurrentPopup();
            // An item as large as the space `inner` used makes ImGui count the rows in the popup's
            // content size.
            ImGui::Dummy(ImVec2(inner.min_rect().w, inner.min_rect().h));
            ImGui::EndCombo();
        }
        ImGui::PopStyleVar();
        gui::Painter p = ctx.painter();
        // A strip 20 wide that ends 6 points before the right edge, where the combo draws no arrow
        // of its own.
        paint_chevron(p, {hi.x - 26, lo.y, 20, hi.y - lo.y}, enabled, pal);
        ImGui::PopID();
    });
    gui::WidgetState st;
    st.enabled = enabled;
    // The shown text is passed as the node's label and its value is left empty. widget_info can
    // return null, hence the test.
    if (gui::A11yNode* node = ctx.widget_info(id, gui::Role::ComboBox, text, r, st)) node->state.value.reset();
    return open;
}

void preset_combo(gui::Ui& ui, std::string_view id_text, const Presets& presets, std::uint32_t& value) {
    std::string closed;
    bool found = false;
    // The first preset with the stored value gives the closed text. Without a match the custom
    // text is shown and the value stays as it is until a row is picked.
    for (const auto& [v, text] : presets)
        if (v == value && !found) closed = text, found = true;
    if (!found) closed = std::string(tr("settings.custom"));
    choice_box(ui, id_text, 150, closed, [&](gui::Ui& list) {
        std::vector<std::pair<std::uint32_t, std::string_view>> options;
        // The options hold views into `presets`, which must stay alive while the list is drawn.
        for (const auto& [v, text] : presets) options.emplace_back(v, text);
        th::choice_list<std::uint32_t>(list, options, value);
    });
}

void number_field(gui::Ui& ui, std::string_view id_text, std::uint32_t& value, const std::vector<std::uint32_t>& presets,
                  const std::function<std::string(std::uint32_t)>& text_of) {
    // No custom text is needed as in preset_combo, because text_of words whatever value is stored.
    choice_box(ui, id_text, 150, text_of(value), [&](gui::Ui& list) {
        th::choice_list(list, choice_values(presets, value), value, text_of);
    });
}

// Returns the text of the clicked swatch, or none; storing it is left to the caller.
std::optional<std::string> colour_swatches(gui::Ui& ui, const std::vector<std::string>& colours,
                                           std::string_view current, th::Color ring) {
    gui::Context& ctx = ui.ctx();
    std::optional<std::string> picked;
    for (const std::string& text : colours) {
        const auto colour = ui_common::parse_color_hex(text);
        // A text that doesn't parse as a colour takes no space and gets no node.
        if (!colour) continue;
        const gui::Response r = ui.allocate_exact({26, 26}, gui::Sense::Click);
        const bool selected = swatch_selected(text, current);
        a11y::widget_info(ctx, r, gui::Role::RadioButton, text, selected);
        gui::Painter p = ui.painter();
        // Shrinking the 26-point cell by 3 on each side leaves a disc 20 across, with room around
        // it for the selection or hover ring.
        p.rect_filled(gui::expand(r.rect, -3), 13, *colour);
        if (selected)
            p.rect_stroke(gui::expand(r.rect, -0.5f), 13, {2, ring});
        else if (r.hovered)
            p.rect_stroke(gui::expand(r.rect, -1.5f), 13, {1, th::white_alpha(120)});
        gui::on_hover_text(r, text);
        th::hand_cursor(ctx, r.hovered);
        if (r.clicked) picked = text;
    }
    return picked;
}

// ---- preset texts ----

Presets fps_label(const std::vector<std::uint32_t>& rates) {
    Presets out;
    for (std::uint32_t r : rates) out.emplace_back(r, l10n::fill_placeholders(tr("settings.fps"), {{"n", r}}));
    return out;
}

std::string quality_label(std::uint32_t kbps) {
    const std::string rate =
        l10n::fill_placeholders(tr("settings.recording.mbps"), {{"n", format_trimmed(kbps / 1000.0)}});
    std::string_view name;
    if (kbps == 8000) name = "settings.recording.quality.standard";
    if (kbps == 16000) name = "settings.recording.quality.high";
    if (kbps == 32000) name = "settings.recording.quality.max";
    // A rate without a name shows the rate alone; 8000 shows the standard name with the rate in
    // brackets.
    if (name.empty()) return rate;
    return fmt::format("{} ({})", tr(name), rate);
}

std::string retention_label(std::uint32_t days) {
    // Only the listed day counts get words of their own: 90 reads as 3 months, but 60 falls to the
    // default and reads as 60 days.
    switch (days) {
        case 0: return std::string(tr("settings.history.forever"));
        case 1: return std::string(tr("settings.history.one_day"));
        case 7: return std::string(tr("settings.history.one_week"));
        case 30: return std::string(tr("settings.history.one_month"));
        case 90: return l10n::fill_placeholders(tr("settings.history.months"), {{"n", 3}});
        case 180: return l10n::fill_placeholders(tr("settings.history.months"), {{"n", 6}});
        case 365: return std::string(tr("settings.history.one_year"));
        default: return l10n::fill_placeholders(tr("settings.history.days"), {{"n", days}});
    }
}

std::string size_limit_label(float gb) {
    // Written as a negation so that NaN, for which each comparison is false, also reads as no
    // limit, like zero and negative sizes.
    if (!(gb > 0)) return std::string(tr("settings.history.no_limit"));
    return l10n::fill_placeholders(tr("settings.history.gb"), {{"gb", format_trimmed(gb)}});
}

std::vector<DeviceChoice> device_choice_label(const std::vector<std::string>& names, std::string_view current) {
    // The first entry has an empty value, which stands for the default device.
    std::vector<DeviceChoice> out{{"", std::string(tr("settings.recording.default_device"))}};
    bool listed = false;
    for (const std::string& n : names) {
        out.push_back({n, n});
        listed = listed || n == current;
    }
    // A saved device that is not listed is added at the end with the missing text, so it can still
    // be shown and kept. Names "A" with current "B" give three entries: default, "A" and "B" as
    // missing.
    if (!current.empty() && !listed)
        out.push_back({std::string(current),
                       l10n::fill_placeholders(tr("settings.recording.device_missing"), {{"name", current}})});
    return out;
}

void device_combo(gui::Ui& ui, gui::Id label, bool enabled, const std::vector<DeviceChoice>& choices,
                  std::string& value, std::string_view id_text) {
    gui::Ui scope = ui.child_at_cursor(ui.layout());
    if (!enabled) scope.disable();
    labelled(scope, label, [&] {
        // Stays the default device's text if no choice has the stored value. Lists from
        // device_choice_label avoid that for an absent device, provided they were built with the
        // same value.
        std::string closed(tr("settings.recording.default_device"));
        for (const DeviceChoice& c : choices)
            if (c.value == value) {
                closed = c.text;
                break;
            }
        choice_box(scope, id_text, 240, closed, [&](gui::Ui& list) {
            // Built inside the callback, so the copying happens only while the list is open.
            std::vector<th::Device> devices;
            for (const DeviceChoice& c : choices) devices.push_back({c.value, c.text});
            th::choice_list(list, devices, value);
        });
    });
    ui.absorb(scope);
}

}  // namespace qm::settings_ui
