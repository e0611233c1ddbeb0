// Widget descriptions for assistive technology.
#include "app/theme/widget_info.hpp"

#include "app/theme/widgets.hpp"

namespace qm::a11y {

// The state is copied from the response at the start, so a widget that flips a value must call
// `mark_changed` first, as the switch does.
void describe(gui::Context& ctx, const gui::Response& r, gui::Role role, std::string_view label,
              std::optional<bool> selected) {
    gui::WidgetState st;
    st.enabled = r.enabled;
    st.focused = r.has_focus;
    st.hovered = r.hovered;
    st.selected = selected;
    using Kind = gui::WidgetEvent::Kind;
    // A double click is announced instead of a click, not in addition to it.
    if (r.clicked) ctx.announce(r.double_clicked ? Kind::DoubleClicked : Kind::Clicked, r.id, role, label, st);
    if (r.gained_focus) ctx.announce(Kind::FocusGained, r.id, role, label, st);
    if (r.changed) ctx.announce(Kind::ValueChanged, r.id, role, label, st);
    ctx.widget_info(r.id, role, label, r.rect, st);
}

// Paints the ring at once. Widgets that fill their background afterwards call `describe` and then
// `focus_ring` themselves.
void widget_info(gui::Context& ctx, const gui::Response& r, gui::Role role, std::string_view label,
                 std::optional<bool> selected) {
    describe(ctx, r, role, label, selected);
    theme::focus_ring(ctx, r);
}

void widget_info(gui::Context& ctx, const gui::Response& r, const Description& d) {
    describe(ctx, r, d.role, d.label, d.selected);
    theme::focus_ring(ctx, r);
}

}  // namespace qm::a11y
