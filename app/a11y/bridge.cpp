// The bridge's hooks, the action queue and relay, the registry and the window handles.
#include "app/a11y/bridge.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/log.hpp"
#include "platform/capture/windows_enum.hpp"

namespace qm::a11y {

// ---- queue and relay ----

void ActionQueue::push(gui::Id viewport, const atspi::ActionRequest& request) {
    // No limit is applied here: the queue can grow past kMaxQueuedActions between passes, and
    // take_for() deals with that at the next one.
    std::lock_guard lock(mu_);
    entries_.push_back({viewport, request});
}

// The limit counts the entries of all windows together, not those of `viewport`. With 40 requests
// for one window and 25 for another, 65 wait and the next pass of any viewport, the root included,
// drops them all; 64 would still be kept.
std::vector<atspi::ActionRequest> ActionQueue::take_for(gui::Id viewport) {
    std::vector<atspi::ActionRequest> out;
    std::lock_guard lock(mu_);
    if (entries_.size() > kMaxQueuedActions) {
        entries_.clear();
        return out;
    }
    // The predicate has a side effect: it copies each matching request out before its entry is
    // removed. Entries of other windows stay and keep their order.
    std::erase_if(entries_, [&](const Entry& e) {
        if (e.viewport != viewport) return false;
        out.push_back(e.request);
        return true;
    });
    return out;
}

void ActionQueue::purge(gui::Id viewport) {
    std::lock_guard lock(mu_);
    std::erase_if(entries_, [&](const Entry& e) { return e.viewport == viewport; });
}

std::size_t ActionQueue::size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
}

// The relay shares ownership of the scheduler and the queue, so a request that arrives after the
// window's handle has been dropped still has valid objects to work on.
ActionRelay::ActionRelay(std::shared_ptr<gui::RepaintScheduler> context, gui::Id viewport_id,
                         std::shared_ptr<ActionQueue> queue)
    : context_(std::move(context)), viewport_id_(viewport_id), queue_(std::move(queue)) {}

void ActionRelay::do_action(const atspi::ActionRequest& request) {
    std::lock_guard lock(mu_);
    // The push comes before the wake, so the frame being asked for finds the request in the queue.
    // The relay's lock is held over both steps and the queue takes its own inside it; the queue
    // never calls back into a relay, so the order cannot reverse.
    queue_->push(viewport_id_, request);
    // The root's next frame shows every hosted window; the window's pass takes the request.
    context_->wake(gui::RepaintCause::here("accessibility action"));
}

void Activation::activate() {
    // The flag is set before the wake; the other way round, the frame could start, still read
    // false and leave the client without a tree. Bridge::input_hook() reads the flag at the start
    // of a pass.
    wanted_->store(true);
    context_->wake(gui::RepaintCause::here("accessibility activation"));
}

// ---- registry ----

Cell<AdapterMap>& adapters() {
    // Each thread has a map of its own, so a window registered on the UI thread can only be looked
    // up, or taken out by its handle, on that same thread.
    thread_local Cell<AdapterMap> map;
    return map;
}

namespace {
// Returns null both for an unknown window and while the registry is in use. The result is a shared
// owner, so the borrow ends here and the adapter survives even if its entry is erased while the
// caller works with it.
std::shared_ptr<WindowAdapter> lookup(gui::Id id) {
    auto reg = adapters().try_borrow();
    if (!reg) return nullptr;
    auto it = (*reg)->find(id);
    return it == (*reg)->end() ? nullptr : it->second;
}
}  // namespace

// ---- the tree ----

atspi::Role atspi_role(gui::Role role, const gui::WidgetState& state) {
    using R = atspi::Role;
    // There is no default case, so compilers that check enum switches can point out a role without
    // a mapping. The return after the switch covers values outside the enumerators.
    switch (role) {
        case gui::Role::Window: return R::Frame;
        // This tests whether `selected` is present, not whether it is true: a button with selected
        // = false is still a toggle button, only an unchecked one. Its role therefore stays the
        // same as it is switched on and off.
        case gui::Role::Button: return state.selected ? R::ToggleButton : R::PushButton;
        case gui::Role::Switch: return R::ToggleButton;
        case gui::Role::CheckBox: return R::CheckBox;
        case gui::Role::RadioButton: return R::RadioButton;
        case gui::Role::Slider: return R::Slider;
        case gui::Role::TextEdit: return R::Entry;
        case gui::Role::Label: return R::Label;
        case gui::Role::Link: return R::Link;
        case gui::Role::Image: return R::Image;
        case gui::Role::ComboBox: return R::ComboBox;
        case gui::Role::MenuItem: return R::MenuItem;
        case gui::Role::ProgressBar: return R::ProgressBar;
        case gui::Role::Group: return R::Panel;
        case gui::Role::Status: return R::StatusBar;
        case gui::Role::Tab: return R::PageTab;
        case gui::Role::ListItem: return R::ListItem;
        case gui::Role::Other: return R::Unknown;
    }
    return R::Unknown;
}

namespace {
bool clickable(gui::Role r) {
    switch (r) {
        case gui::Role::Button: case gui::Role::Switch: case gui::Role::CheckBox: case gui::Role::RadioButton:
        case gui::Role::Link: case gui::Role::Tab: case gui::Role::ListItem: case gui::Role::MenuItem:
        case gui::Role::ComboBox:
            return true;
        default:
            return false;
    }
}

// Rounds to the nearest pixel with halves going away from zero: 10.25 points at scale 2 are 20.5,
// which gives 21.
int32_t px(float v, float scale) { return int32_t(std::lround(double(v) * scale)); }
}  // namespace

// Node rectangles are multiplied by `pixels_per_point`, while `screen_pos` is only rounded, so a
// caller has to pass it in the unit the origin should have. The nodes keep their order except that
// the window's own comes first.
atspi::Tree tree_from_nodes(const std::vector<gui::A11yNode>& nodes, gui::Id viewport, float pixels_per_point,
                            PtF screen_pos) {
    using atspi::State;
    atspi::Tree t;
    t.origin_x = int32_t(std::lround(screen_pos.x));
    t.origin_y = int32_t(std::lround(screen_pos.y));
    t.nodes.reserve(nodes.size());
    for (const gui::A11yNode& n : nodes) {
        atspi::Node o;
        o.id = n.id;
        // Parent 0 marks the root of the tree, whatever parent the window's node was given.
        o.parent = n.id == viewport ? 0 : n.parent;
        o.role = atspi_role(n.role, n.state);
        o.name = n.label;
        o.rect = {px(n.rect.x, pixels_per_point), px(n.rect.y, pixels_per_point), px(n.rect.w, pixels_per_point),
                  px(n.rect.h, pixels_per_point)};
        o.clickable = clickable(n.role);
        o.labelled_by = n.labelled_by;
        o.states.set(State::Enabled, n.state.enabled);
        o.states.set(State::Sensitive, n.state.enabled);
        o.states.set(State::Focused, n.state.focused);
        o.states.set(State::Focusable, o.clickable);
        // An absent selection counts as off. Whether the widget can be checked or selected at all
        // is decided by its role below.
        const bool on = n.state.selected.value_or(false);
        // The switch is on the role already mapped, so a Switch and a Button with a selection both
        // arrive here as toggle buttons and get the checked states. A plain push button gets
        // neither pair.
        switch (o.role) {
            case atspi::Role::ToggleButton: case atspi::Role::RadioButton: case atspi::Role::CheckBox:
                o.states.set(State::Checkable);
                o.states.set(State::Checked, on);
                break;
            case atspi::Role::PageTab: case atspi::Role::ListItem:
                o.states.set(State::Selectable);
                o.states.set(State::Selected, on);
                break;
            default:
                break;
        }
        t.nodes.push_back(std::move(o));
    }
    // The window's own node leads.
    auto self = std::find_if(t.nodes.begin(), t.nodes.end(), [&](const atspi::Node& n) { return n.id == viewport; });
    // Rotating moves the window's node to the front and keeps the others in order: a, b, W, c
    // becomes W, a, b, c. Without a node for the viewport the list is left as it is.
    if (self != t.nodes.end() && self != t.nodes.begin()) std::rotate(t.nodes.begin(), self, self + 1);
    return t;
}

// ---- the plugin ----

Bridge::Bridge(std::shared_ptr<atspi::Provider> provider)
    : actions_(std::make_shared<ActionQueue>()),
      provider_(std::move(provider)),
      output_wanted_(std::make_shared<std::atomic<bool>>(false)) {
    passes_.reserve(8);
}

void Bridge::input_hook(gui::Context& ctx, gui::PassInput& in) {
    // Pushed before any early return, because output_hook() pops one entry for each pass whatever
    // happened here. Passes nest: the root's id stays on the stack while a window inside it runs.
    passes_.push_back(in.viewport);
    // A client's first request turns the output on from this pass on, for every viewport.
    if (!ctx.a11y_output() && output_wanted_->load()) ctx.set_a11y_output(true);
    // The requests are added to the pass's own events, after those already there. This call is
    // made for the root too, so an overfull queue is emptied even when no window is shown.
    for (const atspi::ActionRequest& r : actions_->take_for(in.viewport))
        in.input.events.push_back(gui::InputEvent::a11y_action(
            r.target, r.kind == atspi::ActionRequest::Kind::Focus ? gui::A11yAction::Focus : gui::A11yAction::Click));
    // The window's focus changes reach its adapter, unless the adapter is busy.
    bool any_focus = false;
    // Looking for a focus event first spares the lookup and the borrow in passes that have none.
    for (const auto& e : in.input.events) any_focus |= e.kind == gui::InputEvent::Kind::Focus;
    if (!any_focus) return;
    auto wa = lookup(in.viewport);
    if (!wa) return;
    auto adapter = wa->adapter.try_borrow();
    if (!adapter) return;
    // Every focus event is handed on in order, so a loss followed by a gain within one pass
    // reaches the adapter as two changes.
    for (const auto& e : in.input.events)
        if (e.kind == gui::InputEvent::Kind::Focus) provider_->raise((**adapter)->set_focus(e.focused));
}

void Bridge::output_hook(gui::Context& ctx, gui::PassOutput& out) {
    if (passes_.empty()) return;
    const gui::Id id = passes_.back();
    // The id is removed before the checks below can return; an entry left behind would be taken
    // for the id of the enclosing pass.
    passes_.pop_back();
    if (out.a11y_nodes.empty()) return;  // no tree in this pass: the output is off
    auto wa = lookup(id);
    if (!wa) return;
    atspi::Events events;
    {
        // The borrow lasts only for this block. By the time the events are raised the cell is free
        // again, so code reached from raise() can borrow the adapter.
        auto adapter = wa->adapter.try_borrow();
        if (!adapter) return;
        const gui::InputFrame& in = ctx.input();
        // The tree is passed as a function, so it is built only if the adapter asks for it. The
        // references it captures are valid only during this call.
        events = (**adapter)->update_if_active(
            [&] { return tree_from_nodes(out.a11y_nodes, id, in.pixels_per_point, in.screen_pos); });
    }
    provider_->raise(std::move(events));
}

// ---- handles ----

A11yHandle::A11yHandle(gui::Id key, std::shared_ptr<WindowAdapter> adapter, uint64_t hwnd,
                       std::shared_ptr<atspi::Provider> provider, std::shared_ptr<ActionQueue> queue)
    : key_(key), adapter_(std::move(adapter)), hwnd_(hwnd), provider_(std::move(provider)), queue_(std::move(queue)) {}

// A moved-from std::optional still holds a value, so the key is exchanged for nullopt instead.
// Otherwise the source's destructor would unregister the window that now belongs to this handle.
A11yHandle::A11yHandle(A11yHandle&& o) noexcept
    : key_(std::exchange(o.key_, std::nullopt)),
      adapter_(std::move(o.adapter_)),
      hwnd_(o.hwnd_),
      provider_(std::move(o.provider_)),
      queue_(std::move(o.queue_)) {}

A11yHandle& A11yHandle::operator=(A11yHandle&& o) noexcept {
    // Without this check, assigning a handle to itself would release its own registration. For any
    // other source, the window held so far is released before its fields are overwritten.
    if (this != &o) {
        release();
        key_ = std::exchange(o.key_, std::nullopt);
        adapter_ = std::move(o.adapter_);
        hwnd_ = o.hwnd_;
        provider_ = std::move(o.provider_);
        queue_ = std::move(o.queue_);
    }
    return *this;
}

A11yHandle::~A11yHandle() { release(); }

// The key tells whether there is anything to release, and it is cleared first, so a second call or
// a call on a default or moved-from handle does nothing.
void A11yHandle::release() {
    if (!key_) return;
    const gui::Id key = *std::exchange(key_, std::nullopt);
    if (provider_) provider_->remove(key);
    if (auto reg = adapters().try_borrow()) {
        auto it = (*reg)->find(key);
        // Only this handle's own entry: a newer registration of the same id stays.
        if (it != (*reg)->end() && it->second == adapter_) (*reg)->erase(it);
    }
    // Requests for a closed window would otherwise wait until the queue overflows and takes
    // the live windows' requests with them.
    if (queue_) queue_->purge(key);
    // Reset last, since the pointer is needed above to recognise this handle's entry in the
    // registry.
    adapter_.reset();
}

namespace win {

std::optional<A11yHandle> attach(gui::Context& ctx, gui::Id viewport_id, uint64_t window, std::string_view title,
                                 bool focused) {
    auto bridge = ctx.plugin<Bridge>();
    // All three conditions are checked before anything is created, so a refusal leaves no trace in
    // the registry or the provider.
    if (!bridge || !bridge->provider() || !bridge->provider()->usable()) return std::nullopt;
    auto context = ctx.repaint_handle();
    auto relay = std::make_shared<ActionRelay>(context, viewport_id, bridge->actions());
    auto activation = std::make_shared<Activation>(context, bridge->output_wanted());
    auto adapter = std::make_shared<atspi::Adapter>(viewport_id, window, std::string(title), focused, relay, activation);
    auto wa = std::make_shared<WindowAdapter>(WindowAdapter{Cell(activation), Cell<std::shared_ptr<atspi::Adapter>>(adapter)});
    {
        // The registry entry is made before the window is exported, so a busy registry means that
        // nothing reaches the provider. The block ends the borrow before add() is called.
        auto reg = adapters().try_borrow();
        if (!reg) {
            log::warn("quillmark::a11y::win", "accessibility: the adapter registry is busy; {} is not exported", title);
            return std::nullopt;
        }
        (**reg)[viewport_id] = wa;
    }
    bridge->provider()->add(adapter);
    // The handle and the registry share one WindowAdapter, and release() compares that pointer.
    // The caller has to keep the result, as dropping it undoes the registration at once.
    return A11yHandle(viewport_id, std::move(wa), window, bridge->provider(), bridge->actions());
}

std::optional<A11yHandle> attach(gui::Context& ctx, gui::Id viewport_id, uint64_t window, std::string_view title) {
    // If the active window is not known the optional is empty, which never equals one holding
    // `window`, so the window counts as not focused.
    const bool focused = windows_enum::foreground_window() == std::optional<WindowHandle>(window);
    return attach(ctx, viewport_id, window, title, focused);
}

}  // namespace win

}  // namespace qm::a11y
