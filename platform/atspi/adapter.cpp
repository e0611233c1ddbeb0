// One window's adapter: its tree under a lock, the activation on the first client request, and
// the events that each update calls for.
#include <algorithm>
#include <charconv>

#include "fmt/format.h"
#include "platform/atspi/atspi.hpp"

namespace qm::atspi {

// The switch has no default label, so a compiler that checks enum switches can report a role added
// without a name here.
std::string_view role_name(Role role) {
    switch (role) {
        case Role::CheckBox: return "check box";
        case Role::ComboBox: return "combo box";
        case Role::Frame: return "frame";
        case Role::Image: return "image";
        case Role::Label: return "label";
        case Role::ListItem: return "list item";
        case Role::MenuItem: return "menu item";
        case Role::PageTab: return "page tab";
        case Role::Panel: return "panel";
        case Role::ProgressBar: return "progress bar";
        case Role::PushButton: return "push button";
        case Role::RadioButton: return "radio button";
        case Role::Slider: return "slider";
        case Role::StatusBar: return "status bar";
        case Role::ToggleButton: return "toggle button";
        case Role::Unknown: return "unknown";
        case Role::Application: return "application";
        case Role::Entry: return "entry";
        case Role::Link: return "link";
    }
    // Reached only by a value that matches none of the cases, such as an integer cast to Role.
    return "unknown";
}

namespace {
constexpr std::string_view kPathPrefix = "/org/a11y/atspi/accessible/";

// The index maps a node id to its position in tree.nodes, so it goes stale whenever the tree is
// replaced and has to be rebuilt under the same lock. If an id occurs twice, emplace keeps the
// first position.
void reindex(Adapter::Inner& in) {
    in.index.clear();
    for (std::size_t i = 0; i < in.tree.nodes.size(); ++i) in.index.emplace(in.tree.nodes[i].id, i);
}

// The index of `id` among the children of `parent` in tree order.
int32_t child_index(const Tree& t, uint64_t parent, uint64_t id) {
    int32_t i = 0;
    for (const Node& n : t.nodes) {
        // A root that names itself as its parent is not counted as its own child.
        if (n.parent != parent || n.id == parent) continue;
        if (n.id == id) return i;
        ++i;
    }
    // No node with this id is listed under that parent.
    return -1;
}

// The frame is addressed as node 0 in events.
uint64_t as_target(uint64_t window, uint64_t id) { return id == window ? 0 : id; }

Event child_event(Event::Kind kind, uint64_t parent, uint64_t child, int32_t index) {
    Event e;
    e.kind = kind;
    e.node = parent;
    e.child = child;
    e.index = index;
    return e;
}

// diff_trees reports changes of these states only; a change in another state reaches the stored
// tree without an event.
constexpr State kWatched[] = {State::Focused, State::Checked, State::Selected, State::Enabled};
}  // namespace

// Both ids are zero-padded to 16 hex digits, which gives the fixed lengths parse_object_path
// relies on: window 0x2a with node 5 ends in w000000000000002a_0000000000000005. The frame has one
// path, whether it is given as 0 or as the window id.
std::string object_path(uint64_t window, uint64_t node) {
    if (node == 0 || node == window) return fmt::format("{}w{:016x}", kPathPrefix, window);
    return fmt::format("{}w{:016x}_{:016x}", kPathPrefix, window, node);
}

std::optional<std::pair<uint64_t, uint64_t>> parse_object_path(std::string_view path) {
    if (!path.starts_with(kPathPrefix)) return std::nullopt;
    path.remove_prefix(kPathPrefix.size());
    // Either 'w' and 16 digits (17), or those followed by '_' and 16 more (34). Checking the
    // length first keeps the accesses to path[0] and path[17] in range.
    if (path.size() != 17 && path.size() != 34) return std::nullopt;
    if (path[0] != 'w') return std::nullopt;
    auto hex = [](std::string_view s) -> std::optional<uint64_t> {
        uint64_t v = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
        // from_chars stops quietly at the first character that is not a hex digit, so the end
        // pointer must be checked too.
        if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
        return v;
    };
    const auto window = hex(path.substr(1, 16));
    if (!window) return std::nullopt;
    // The short form is the frame, returned as node 0 just as events address it.
    if (path.size() == 17) return std::pair{*window, uint64_t(0)};
    if (path[17] != '_') return std::nullopt;
    const auto node = hex(path.substr(18));
    if (!node) return std::nullopt;
    return std::pair{*window, *node};
}

// Matches nodes by id and lists removals first, then additions and changes in the order of the new
// tree. Removal indexes count in the old tree, addition indexes in the new one: when children 5,
// 7, 9 become 5, 9, 11, the result is 7 removed at 1 and 11 added at 2.
std::vector<Event> diff_trees(uint64_t window, const Tree& before, const Tree& after) {
    std::vector<Event> out;
    std::unordered_map<uint64_t, const Node*> old_nodes, new_nodes;
    for (const Node& n : before.nodes) old_nodes.emplace(n.id, &n);
    for (const Node& n : after.nodes) new_nodes.emplace(n.id, &n);
    for (const Node& n : before.nodes)
        if (!new_nodes.count(n.id) && n.id != window) {
            out.push_back(child_event(Event::Kind::ChildRemoved, as_target(window, n.parent), n.id,
                                      child_index(before, n.parent, n.id)));
        }
    for (const Node& n : after.nodes) {
        auto it = old_nodes.find(n.id);
        if (it == old_nodes.end()) {
            if (n.id != window)
                out.push_back(child_event(Event::Kind::ChildAdded, as_target(window, n.parent), n.id,
                                          child_index(after, n.parent, n.id)));
            // A new node has no earlier name or states to compare with.
            continue;
        }
        const Node& o = *it->second;
        if (o.name != n.name) {
            Event e;
            e.kind = Event::Kind::NameChanged;
            e.node = as_target(window, n.id);
            e.name = n.name;
            out.push_back(std::move(e));
        }
        for (State s : kWatched)
            if (o.states.has(s) != n.states.has(s)) {
                Event e;
                e.kind = Event::Kind::StateChanged;
                e.node = as_target(window, n.id);
                e.state = s;
                e.on = n.states.has(s);
                out.push_back(std::move(e));
            }
    }
    return out;
}

Adapter::Adapter(uint64_t window, uint64_t native, std::string title, bool focused,
                 std::shared_ptr<ActionHandler> actions, std::shared_ptr<ActivationHandler> activation)
    : window_(window), native_(native), actions_(std::move(actions)), activation_(std::move(activation)) {
    inner_.title = std::move(title);
    inner_.focused = focused;
}

AdapterState Adapter::state() const {
    std::lock_guard lock(mu_);
    return inner_.state;
}

// While the adapter is inactive, take is never called, so no tree is built. Otherwise it runs with
// mu_ held, and other threads using this adapter wait until it returns.
Events Adapter::update_if_active(const std::function<Tree()>& take) {
    Events ev{window_, {}};
    std::lock_guard lock(mu_);
    if (inner_.state == AdapterState::Inactive) return ev;
    Tree tree = take();
    if (!tree.nodes.empty() && tree.nodes.front().id == window_) {
        Node& frame = tree.nodes.front();
        if (frame.name != inner_.title && inner_.state == AdapterState::Active) {
            Event e;
            e.kind = Event::Kind::NameChanged;
            e.name = frame.name;
            ev.list.push_back(std::move(e));
        }
        inner_.title = frame.name;
    }
    if (inner_.state == AdapterState::Placeholder) {
        // The placeholder frame had no children: every child of the frame is new, and the
        // focused widget, if any, is announced. The window keeps the focus state it had.
        for (const Node& n : tree.nodes)
            if (n.parent == window_ && n.id != window_)
                ev.list.push_back(child_event(Event::Kind::ChildAdded, 0, n.id, child_index(tree, window_, n.id)));
        for (const Node& n : tree.nodes)
            if (n.id != window_ && n.states.has(State::Focused)) {
                Event e;
                e.kind = Event::Kind::StateChanged;
                e.node = n.id;
                e.state = State::Focused;
                e.on = true;
                ev.list.push_back(std::move(e));
                // At most one node is announced as focused, the first in tree order.
                break;
            }
        // From here on request() accepts actions and later updates are compared with the stored
        // tree.
        inner_.state = AdapterState::Active;
    } else {
        auto changes = diff_trees(window_, inner_.tree, tree);
        ev.list.insert(ev.list.end(), std::make_move_iterator(changes.begin()), std::make_move_iterator(changes.end()));
    }
    // The old tree is replaced only after the comparison that needs it, and the index must follow
    // because its positions refer to the old nodes.
    inner_.tree = std::move(tree);
    reindex(inner_);
    return ev;
}

// A repeated value yields no events. The focus is recorded in every adapter state, so view()
// reports it even before activation.
Events Adapter::set_focus(bool focused) {
    Events ev{window_, {}};
    std::lock_guard lock(mu_);
    if (inner_.focused == focused) return ev;
    inner_.focused = focused;
    Event e;
    e.kind = focused ? Event::Kind::WindowActivate : Event::Kind::WindowDeactivate;
    ev.list.push_back(e);
    e.kind = Event::Kind::StateChanged;
    e.state = State::Active;
    e.on = focused;
    ev.list.push_back(e);
    return ev;
}

// The check and the change of state share one lock, so of several simultaneous first requests only
// one calls the handler. The state leaves Inactive before activate(), otherwise an update made
// from the handler would be dropped.
void Adapter::touch() {
    {
        std::lock_guard lock(mu_);
        if (inner_.state != AdapterState::Inactive) return;
        inner_.state = AdapterState::Placeholder;
    }
    // Called after the lock is released, so the handler can use this adapter without waiting on a
    // lock its own caller holds.
    if (activation_) activation_->activate();
}

// True means the request passed the checks, not that the action succeeded; it is also returned
// when there is no handler.
bool Adapter::request(const ActionRequest& request) {
    {
        std::lock_guard lock(mu_);
        if (inner_.state != AdapterState::Active) return false;
        // The pointer leads into the stored tree, which an update may replace, so it is used only
        // inside this locked block.
        const Node* n = inner_.find(request.target);
        if (!n || n->id == window_) return false;
        // Only clicks depend on the clickable flag; other kinds are passed on for any node found
        // except the frame.
        if (request.kind == ActionRequest::Kind::Click && !n->clickable) return false;
    }
    if (actions_) actions_->do_action(request);
    return true;
}

// Reading all four values under one lock keeps them from mixing two different updates.
Adapter::View Adapter::view() const {
    std::lock_guard lock(mu_);
    return View{inner_.state, inner_.title, inner_.focused, inner_.tree};
}

}  // namespace qm::atspi
