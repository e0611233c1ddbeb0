// The layout region, its interaction with ImGui's items and navigation, and text layout.
#include "app/gui/ui.hpp"

#include <imgui_internal.h>

#include <cfloat>
#include <cmath>

#include "app/gui/rect.hpp"

namespace qm::gui {

namespace {
ImRect im(const RectF& r) { return ImRect(r.x, r.y, r.x + r.w, r.y + r.h); }
constexpr float kUnbounded = 1e9f;
}  // namespace

// A widget that takes the keyboard focus, as ImGui adds it (its item hook, called for every item
// it adds): ImGui's own widgets (text fields, sliders, choice boxes, colour buttons, menu rows)
// join the Tab order as ours do, so that the keyboard reaches every control. A disabled item, one
// kept out of navigation or of tabbing (ImGuiItemFlags_NoTabStop), one in a tooltip (a colour button's preview) or in a window that takes
// no keys, and a child window (which ImGui adds to its parent as an item of its own, though its
// widgets are the stops) are no stops.
void note_focusable_item(Context& ctx, RectF rect, uint32_t id) {
    Context::PassState* pass = ctx.pass_state();
    ImGuiContext& g = *GImGui;
    // A behaviour run on an id of its own (a window's resize grip) adds no item.
    if (!pass || g.LastItemData.ID != id || !g.CurrentWindow) return;
    if (g.LastItemData.InFlags & (ImGuiItemFlags_Disabled | ImGuiItemFlags_NoNav | ImGuiItemFlags_NoTabStop)) return;
    ImGuiWindow* window = g.CurrentWindow;
    if (id == window->MoveId || (window->RootWindow->Flags & (ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_NoNavInputs))) return;
    for (const ImGuiWindow* child : window->DC.ChildWindows)
        if (child->ChildId == id) return;
    pass->focusables.push_back({id, window->ID, rect, (g.LastItemData.InFlags & ImGuiItemFlags_Inputable) != 0});
}

// ImGui 1.86 tabs only through text fields: Tab and Shift+Tab move the keyboard focus through
// the viewport's widgets here, in the order of the previous pass across its windows, wrapping at
// the ends. While a popup is open (a dialog, a menu, a list) they walk the popup's widgets only:
// the focus never goes behind it, where an Enter meant for the dialog would find it. The widget
// that gets the focus is scrolled into view, and a text field starts its edit, as ImGui's own
// Tab does. It runs once the pass has drawn every widget, so that a window may keep the pass's
// Tab anywhere in it (cancel_focus_moves: a chord being recorded takes Tab as a key).
void take_tab(Context& ctx) {
    Context::PassState* pass = ctx.pass_state();
    if (!pass || pass->tab_taken) return;
    const InputFrame& in = ctx.input();
    const bool back = in.key_pressed(Key::Tab, Modifiers{.shift = true});
    if (!back && !in.key_pressed(Key::Tab)) return;
    ImGuiContext& g = *ImGui::GetCurrentContext();
    const auto& all = pass->last_focusables.empty() ? pass->focusables : pass->last_focusables;
    std::vector<Context::Focusable> order;
    if (const ImGuiWindow* popup = g.OpenPopupStack.Size > 0 ? g.OpenPopupStack.back().Window : nullptr) {
        for (const auto& f : all)
            if (const ImGuiWindow* w = ImGui::FindWindowByID(f.window); w && w->RootWindow == popup) order.push_back(f);
    } else {
        order = all;
    }
    if (order.empty()) return;
    pass->tab_taken = true;
    // The focus the walk goes on from: one that shows, or a text field being edited (whose ring
    // does not show).
    const bool from_focus = g.NavWindow && g.NavId != 0 && (!g.NavDisableHighlight || g.ActiveId == g.NavId);
    const auto at = from_focus ? std::find_if(order.begin(), order.end(), [&](const auto& f) { return f.id == g.NavId; })
                               : order.end();
    Context::Focusable target;
    if (at == order.end())
        target = back ? order.back() : order.front();
    else if (back)
        target = at == order.begin() ? order.back() : *(at - 1);
    else
        target = at + 1 == order.end() ? order.front() : *(at + 1);
    ImGuiWindow* in_window = ImGui::FindWindowByID(target.window);
    if (!in_window) return;
    // A text field being edited ends its edit as Tab leaves it, and the toolkit's own Tab move of
    // this pass (from text field to text field) is dropped: it would take the focus into a text
    // field at the next pass, away from the widget Tab gave it to.
    if (g.ActiveId != 0 && g.ActiveId != target.id) ImGui::ClearActiveID();
    if (g.NavMoveSubmitted && (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) && !(g.NavMoveFlags & ImGuiNavMoveFlags_FocusApi))
        ImGui::NavMoveRequestCancel();
    ImGui::SetFocusID(target.id, in_window);
    ImGui::ScrollToRectEx(in_window, im(target.rect), ImGuiScrollFlags_KeepVisibleEdgeX | ImGuiScrollFlags_KeepVisibleEdgeY);
    if (target.inputable) {
        // The edit starts at the next pass (the window's keys see a widget holding the keyboard
        // from then on, InputFrame::focus_on_widget); its field shows the caret, not a ring.
        g.NavNextActivateId = target.id;
        g.NavNextActivateFlags = ImGuiActivateFlags_PreferInput | ImGuiActivateFlags_TryToPreserveState;
        g.NavDisableHighlight = true;
    } else {
        g.NavDisableHighlight = false;
    }
}

void finish_tab(Context& ctx) { take_tab(ctx); }

void modal_backdrop_whole() { GImGui->DimBgRatio = 1.0f; }

void modal_area(Context& ctx, const char* name, FunctionRef<bool(Ui&)> fn) {
    if (!ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    const bool shown = ImGui::BeginPopupModal(name, nullptr,
                                              ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                                  ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar(3);
    if (!shown) return;
    modal_backdrop_whole();
    // A new popup is hidden in its first pass and shows from the second.
    if (ImGui::IsWindowAppearing()) ctx.request_repaint(RepaintCause::here("modal appears"));
    Ui ui = Ui::window_content(ctx, Layout::top_down());
    if (fn(ui)) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

uint32_t imgui_id(Id id) {
    const auto v = uint32_t(id ^ (id >> 32));
    return v ? v : 1;  // ImGui reserves 0 for "no item"
}

namespace {
bool focus_shown(ImGuiContext& g) { return g.NavWindow == ImGui::GetCurrentWindow() && !g.NavDisableHighlight; }
}  // namespace

bool has_keyboard_focus(Context&, Id id) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    return focus_shown(g) && g.NavId == imgui_id(id);
}

bool any_keyboard_focus(Context&) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    return focus_shown(g) && g.NavId != 0;
}

void drop_keyboard_focus(Context&) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    g.NavId = 0;
    g.NavDisableHighlight = true;
}

void give_keyboard_focus(Context&, Id id) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGui::SetFocusID(imgui_id(id), ImGui::GetCurrentWindow());
    g.NavDisableHighlight = false;
}

void cancel_focus_moves(Context& ctx) {
    if (Context::PassState* pass = ctx.pass_state()) pass->tab_taken = true;
    ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.NavMoveScoringItems || g.NavMoveSubmitted) ImGui::NavMoveRequestCancel();
    // With nothing focused an arrow asks ImGui to focus the first widget instead of moving.
    if (g.NavInitRequestFromMove) {
        g.NavInitRequest = g.NavInitRequestFromMove = false;
        g.NavInitResultId = 0;
    }
}

Ui Ui::window_content(Context& ctx, Layout layout) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    Ui ui(ctx, gui::make_id(ctx.current_viewport(), w->Name), RectF{pos.x, pos.y, avail.x, avail.y}, layout);
    ui.clip_ = RectF{w->ClipRect.Min.x, w->ClipRect.Min.y, w->ClipRect.GetWidth(), w->ClipRect.GetHeight()};
    return ui;
}

Ui::Ui(Context& ctx, Id id, RectF max_rect, Layout layout)
    : ctx_(&ctx), id_(id), max_rect_(max_rect), layout_(layout), clip_(max_rect) {
    spacing_ = ctx.style().spacing;
    cursor_ = {layout.dir == Direction::RightToLeft ? right(max_rect) : max_rect.x, max_rect.y};
    used_ = {cursor_.x, cursor_.y, 0, 0};
}

PtF Ui::available() const {
    switch (layout_.dir) {
        case Direction::TopDown: return {max_rect_.w, std::max(0.0f, bottom(max_rect_) - cursor_.y)};
        case Direction::LeftToRight: return {std::max(0.0f, right(max_rect_) - cursor_.x), max_rect_.h};
        case Direction::RightToLeft: return {std::max(0.0f, cursor_.x - max_rect_.x), max_rect_.h};
    }
    return {};
}

bool Ui::is_visible(RectF r) const { return intersects(r, clip_); }

void Ui::set_width(float w) {
    max_rect_.w = w;
    if (layout_.dir == Direction::RightToLeft && !placed_) cursor_.x = used_.x = right(max_rect_);
}
void Ui::set_max_width(float w) {
    if (max_rect_.w > w) set_width(w);
}
void Ui::set_min_width(float w) {
    if (max_rect_.w < w) set_width(w);
}
void Ui::set_height(float h) { max_rect_.h = h; }

Id Ui::next_auto_id() { return gui::make_id(id_, std::string_view(reinterpret_cast<const char*>(&++counter_), sizeof counter_)); }

RectF Ui::allocate_space(PtF size) {
    RectF r{0, 0, size.x, size.y};
    auto cross = [&](float start, float room, float len) {
        switch (layout_.cross) {
            case Align::Min: return start;
            case Align::Center: return start + (room - len) / 2;
            case Align::Max: return start + room - len;
        }
        return start;
    };
    switch (layout_.dir) {
        case Direction::TopDown:
            r.x = cross(max_rect_.x, max_rect_.w, size.x);
            r.y = cursor_.y;
            cursor_.y += size.y + spacing_.item_spacing.y;
            break;
        case Direction::LeftToRight:
            r.x = cursor_.x;
            r.y = cross(max_rect_.y, std::max(max_rect_.h, size.y), size.y);
            cursor_.x += size.x + spacing_.item_spacing.x;
            break;
        case Direction::RightToLeft:
            r.x = cursor_.x - size.x;
            r.y = cross(max_rect_.y, std::max(max_rect_.h, size.y), size.y);
            cursor_.x -= size.x + spacing_.item_spacing.x;
            break;
    }
    used_ = placed_ ? union_of(used_, r) : r;
    placed_ = true;
    // The window's content grows with what is placed, so that it scrolls.
    if (ImGuiWindow* w = ImGui::GetCurrentWindowRead()) {
        w->DC.CursorMaxPos.x = std::max(w->DC.CursorMaxPos.x, right(r));
        w->DC.CursorMaxPos.y = std::max(w->DC.CursorMaxPos.y, bottom(r));
    }
    return r;
}

Response Ui::allocate_exact(PtF size, Sense sense) {
    const RectF r = allocate_space(size);
    return interact(r, next_auto_id(), sense);
}

namespace {
bool holds(const RectF& r, ImVec2 p) { return p.x >= r.x && p.y >= r.y && p.x < r.x + r.w && p.y < r.y + r.h; }

// Notes a widget that takes presses, clipped to its window, for the next pass's topmost rule.
void note_hit(Context& ctx, uint32_t iid, const ImGuiWindow* window, const ImRect& bb) {
    Context::PassState* pass = ctx.pass_state();
    if (!pass) return;
    ImRect r = bb;
    r.ClipWithFull(window->ClipRect);
    if (r.GetWidth() <= 0 || r.GetHeight() <= 0) return;
    pass->hits.push_back({iid, window->ID, RectF{r.Min.x, r.Min.y, r.GetWidth(), r.GetHeight()}});
}

// Whether another widget lay over this one at the pointer in the previous pass: of the widgets
// of one window under the pointer, the one registered last is on top and takes the pointer.
bool covered_at_pointer(Context& ctx, uint32_t iid, const ImGuiWindow* window) {
    const Context::PassState* pass = ctx.pass_state();
    const ImVec2 p = ImGui::GetIO().MousePos;
    if (!pass || !ImGui::IsMousePosValid(&p)) return false;
    for (auto it = pass->last_hits.rbegin(); it != pass->last_hits.rend(); ++it)
        if (it->window == window->ID && holds(it->rect, p)) return it->id != iid;
    return false;
}
}  // namespace

Response Ui::interact(RectF rect, Id id, Sense sense) {
    Response resp;
    resp.id = id;
    resp.rect = rect;
    resp.enabled = enabled_;
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiID iid = imgui_id(id);
    const ImRect bb = im(rect);
    const bool clickable = sense == Sense::Click && enabled_;
    // ImGui 1.86 keeps the active widget alive only through ids it made itself (GetID): without
    // this a press held over more than one pass is dropped and its release clicks nothing.
    ImGui::KeepAliveID(iid);
    const bool added = ImGui::ItemAdd(bb, iid, nullptr, clickable ? 0 : ImGuiItemFlags_Disabled);
    const bool pointer_over = ImGui::IsMouseHoveringRect(bb.Min, bb.Max) &&
                              ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                              (g.ActiveId == 0 || g.ActiveId == iid);
    // The widget that took a press keeps the pointer until the release, wherever it goes.
    const bool active = g.ActiveId == iid;
    if (clickable) note_hit(*ctx_, iid, window, bb);
    if ((added || active) && clickable) {
        // ImGui gives the pointer to the first widget registered under it; here the topmost
        // takes it, so a covered widget senses an empty rectangle (keyboard activation stays).
        const ImRect sensed = !active && covered_at_pointer(*ctx_, iid, window) ? ImRect(bb.Min, bb.Min) : bb;
        bool hovered = false, held = false;
        const ImGuiButtonFlags flags =
            ImGuiButtonFlags_PressedOnClickRelease | (click_focus_ ? 0 : int(ImGuiButtonFlags_NoNavFocus));
        const bool pressed = ImGui::ButtonBehavior(sensed, iid, &hovered, &held, flags);
        resp.hovered = hovered;
        resp.pressed = held;
        resp.clicked = pressed;
        if (pressed && g.IO.MouseClickedLastCount[0] == 2) resp.double_clicked = true;
    } else {
        // Disabled and hover-only widgets still know that the pointer is over them.
        resp.hovered = pointer_over;
    }
    if (clickable) {
        resp.has_focus = g.NavId == iid && g.NavWindow == window && !g.NavDisableHighlight;
        resp.gained_focus = resp.has_focus && g.NavJustMovedToId == iid;
        // ImGui activates a focused button with Space; Enter does it too here, and its presses
        // are used up so that nothing else of the window acts on them. As with Space, a held
        // Enter activates once: a switch or a toggle button would flip at the key's repeat rate.
        if (resp.has_focus) {
            const bool struck = ctx_->input().key_pressed(Key::Enter, {}, Repeats::Ignore);
            if (ctx_->consume_key(Key::Enter) && struck) resp.clicked = true;
        }
        if (ctx_->input().action_requested(id, A11yAction::Click)) resp.clicked = true;
        if (ctx_->input().action_requested(id, A11yAction::Focus)) {
            ImGui::SetFocusID(iid, window);
            g.NavDisableHighlight = false;
        }
    }
    return resp;
}

void Ui::add_space(float amount) {
    switch (layout_.dir) {
        case Direction::TopDown: cursor_.y += amount; break;
        case Direction::LeftToRight: cursor_.x += amount; break;
        case Direction::RightToLeft: cursor_.x -= amount; break;
    }
}

void Ui::add_vertical_space(float amount) {
    if (layout_.dir == Direction::TopDown) {
        cursor_.y += amount;
    } else {
        // In a row the space is an invisible item as tall as asked.
        const Align keep = layout_.cross;
        layout_.cross = Align::Min;
        allocate_space({0, amount});
        layout_.cross = keep;
    }
}

Ui Ui::child(RectF rect, Layout layout) {
    Ui c(*ctx_, next_auto_id(), rect, layout);
    c.enabled_ = enabled_;
    c.click_focus_ = click_focus_;
    c.spacing_ = spacing_;
    c.clip_ = clip_;
    return c;
}

void Ui::absorb(const Ui& child) {
    const RectF u = child.min_rect();
    if (!child.placed_anything()) return;
    // The child's used rectangle is placed where the child stood: keep its position and move
    // the cursor past it as an item of that size would.
    switch (layout_.dir) {
        case Direction::TopDown: cursor_.y = std::max(cursor_.y, bottom(u) + spacing_.item_spacing.y); break;
        case Direction::LeftToRight: cursor_.x = std::max(cursor_.x, right(u) + spacing_.item_spacing.x); break;
        case Direction::RightToLeft: cursor_.x = std::min(cursor_.x, u.x - spacing_.item_spacing.x); break;
    }
    used_ = placed_ ? union_of(used_, u) : u;
    placed_ = true;
    if (ImGuiWindow* w = ImGui::GetCurrentWindowRead()) {
        w->DC.CursorMaxPos.x = std::max(w->DC.CursorMaxPos.x, right(u));
        w->DC.CursorMaxPos.y = std::max(w->DC.CursorMaxPos.y, bottom(u));
    }
}

Ui Ui::child_at_cursor(Layout layout, float height) {
    RectF r;
    switch (layout_.dir) {
        case Direction::TopDown:
            r = {max_rect_.x, cursor_.y, max_rect_.w, height >= 0 ? height : std::max(0.0f, bottom(max_rect_) - cursor_.y)};
            break;
        case Direction::LeftToRight:
            r = {cursor_.x, max_rect_.y, std::max(0.0f, right(max_rect_) - cursor_.x), height >= 0 ? height : max_rect_.h};
            break;
        case Direction::RightToLeft:
            r = {max_rect_.x, max_rect_.y, std::max(0.0f, cursor_.x - max_rect_.x), height >= 0 ? height : max_rect_.h};
            break;
    }
    return child(r, layout);
}

RectF Ui::add_imgui(float width, FunctionRef<void()> fn) {
    const RectF box = allocate_space({width, std::max(spacing_.interact_size.y, ImGui::GetFrameHeight())});
    // One row of ImGui widgets is centred on the box.
    ImGui::SetCursorScreenPos(ImVec2(box.x, box.y + std::max(0.0f, (box.h - ImGui::GetFrameHeight()) / 2)));
    ImGui::PushItemWidth(width);
    if (!enabled_) ImGui::BeginDisabled();
    ImGui::BeginGroup();
    fn();
    ImGui::EndGroup();
    if (!enabled_) ImGui::EndDisabled();
    ImGui::PopItemWidth();
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    const RectF used{a.x, a.y, b.x - a.x, b.y - a.y};
    // ImGui's widgets lie over what the region registered before them.
    if (enabled_) note_hit(*ctx_, 0, ImGui::GetCurrentWindow(), ImRect(a, b));
    used_ = union_of(used_, used);
    return used;
}

TextLayout Ui::layout_text(std::string_view text, std::string_view family, float size, float wrap) const {
    TextLayout t;
    t.wrap = wrap > 0 && wrap < kUnbounded ? wrap : 0;
    if (t.wrap == 0)
        t.text = one_line(text);
    else
        t.text.assign(text);
    ctx_->note_text(t.text);
    t.font = ctx_->font(family, size);
    t.font_size = size;
    if (t.font) {
        const ImVec2 s = t.font->CalcTextSizeA(size, FLT_MAX, t.wrap, t.text.data(), t.text.data() + t.text.size());
        t.size = {s.x, s.y};
    }
    return t;
}

TextLayout Ui::layout_text_elided(std::string_view given, std::string_view family, float size, float max_width) const {
    TextLayout t = layout_text(given, family, size);
    if (t.size.x <= max_width || !t.font) return t;
    const std::string line = t.text;
    const std::string_view text = line;
    static constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
    // The longest prefix, cut at a character boundary, that fits with the ellipsis.
    std::size_t keep = 0, i = 0;
    while (i < text.size()) {
        std::size_t next = i;
        next_utf8(text, next);
        std::string probe(text.substr(0, next));
        probe += kEllipsis;
        const float w = t.font->CalcTextSizeA(size, FLT_MAX, 0, probe.data(), probe.data() + probe.size()).x;
        if (w > max_width) break;
        keep = next;
        i = next;
    }
    t.text.assign(text.substr(0, keep));
    t.text += kEllipsis;
    const ImVec2 s = t.font->CalcTextSizeA(size, FLT_MAX, 0, t.text.data(), t.text.data() + t.text.size());
    t.size = {s.x, s.y};
    return t;
}

void paint_text(Painter& p, PtF pos, const TextLayout& t, Color32 color) {
    if (!t.font || t.text.empty() || color.a == 0) return;
    p.list()->AddText(t.font, t.font_size, ImVec2(pos.x, pos.y), color.to_imgui(), t.text.data(),
                      t.text.data() + t.text.size(), t.wrap);
}

Response Ui::label(const TextLayout& text, Color32 color) {
    const RectF r = allocate_space(text.size);
    Response resp = interact(r, next_auto_id(), Sense::Hover);
    ctx_->widget_info(resp.id, Role::Label, text.text, r);
    if (is_visible(r)) {
        Painter p = painter();
        paint_text(p, {r.x, r.y}, text, color);
    }
    return resp;
}

Response Ui::label_job(const LayoutJob& job, std::string_view family, float size, float wrap) {
    ctx_->note_text(job.text);
    ImFont* font = ctx_->font(family, size);
    const std::string& s = job.text;
    wrap = wrap > 0 && wrap < kUnbounded ? wrap : 0;
    // Lines first (the font's own word wrapping), then each line's sections in turn.
    std::vector<std::pair<std::size_t, std::size_t>> lines;
    std::size_t start = 0;
    const char* base = s.data();
    while (start <= s.size()) {
        const char* end = base + s.size();
        const char* nl = static_cast<const char*>(memchr(base + start, '\n', s.size() - start));
        const char* line_end = nl ? nl : end;
        const char* cut = line_end;
        if (font && wrap > 0) {
            cut = font->CalcWordWrapPositionA(size / font->FontSize, base + start, line_end, wrap);
            if (cut == base + start && cut < line_end) cut = line_end;  // a word longer than the line
        }
        lines.emplace_back(start, std::size_t(cut - base));
        if (cut < line_end) {
            start = std::size_t(cut - base);
            while (start < s.size() && (s[start] == ' ' || s[start] == '\t')) ++start;
        } else if (nl) {
            start = std::size_t(nl - base) + 1;
        } else {
            break;
        }
    }
    const float line_h = font ? size : 0;
    float width = 0;
    for (const auto& [a, b] : lines)
        if (font) width = std::max(width, font->CalcTextSizeA(size, FLT_MAX, 0, base + a, base + b).x);
    const RectF r = allocate_space({width, line_h * float(lines.size())});
    Response resp = interact(r, next_auto_id(), Sense::Hover);
    ctx_->widget_info(resp.id, Role::Label, job.text, r);
    if (!font || !is_visible(r)) return resp;
    Painter p = painter();
    float y = r.y;
    for (const auto& [a, b] : lines) {
        float x = r.x;
        for (const auto& sec : job.sections) {
            const std::size_t s0 = std::max(sec.start, a), s1 = std::min(sec.end, b);
            if (s0 >= s1) continue;
            const float w = font->CalcTextSizeA(size, FLT_MAX, 0, base + s0, base + s1).x;
            if (sec.background.a) p.rect_filled({x, y, w, line_h}, 0, sec.background);
            p.list()->AddText(font, size, ImVec2(x, y), sec.color.to_imgui(), base + s0, base + s1);
            x += w;
        }
        y += line_h;
    }
    return resp;
}

void central_panel(Context& ctx, const char* name, Color32 fill, float margin, FunctionRef<void(Ui&)> fn) {
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(margin, margin));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImGui::ColorConvertU32ToFloat4(fill.to_imgui()));
    ImGui::Begin(name, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    Ui ui = Ui::window_content(ctx);
    fn(ui);
    ImGui::End();
}

RectF frame(Ui& ui, const FrameStyle& st, FunctionRef<void(Ui&)> fn) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    ImDrawListSplitter splitter;
    splitter.Split(list, 2);
    splitter.SetCurrentChannel(list, 1);
    const PtF at = ui.cursor();
    const float width = ui.layout().horizontal() ? ui.available_width() : ui.max_rect().w;
    const float x = ui.layout().dir == Direction::RightToLeft ? at.x - width : ui.max_rect().x;
    Ui inner = ui.child({x + st.left, at.y + st.top, std::max(0.0f, width - st.left - st.right), 1e9f},
                        Layout::top_down());
    fn(inner);
    const RectF used = inner.min_rect();
    const float h = (inner.placed_anything() ? bottom(used) - (at.y + st.top) : 0) + st.top + st.bottom;
    splitter.SetCurrentChannel(list, 0);
    const RectF r = ui.allocate_space({width, h});
    Painter p = ui.painter();
    p.rect_filled(r, st.rounding, st.fill);
    p.rect_stroke(r, st.rounding, {st.stroke.width, st.stroke.color, StrokeKind::Inside});
    splitter.Merge(list);
    return r;
}

void on_hover_text(const Response& r, std::string_view text) {
    if (r.hovered && !text.empty()) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        ImGui::EndTooltip();
    }
}

}  // namespace qm::gui
