// The AT-SPI side of the program's windows: each hosted window gets an `Adapter` that holds its
// accessibility tree (fed as a node list of this module's own types) and the events its changes
// call for, and the `Provider` exports every adapter on the accessibility bus, from a thread of
// its own ("a11y-bus"): the application object, one frame per window and one object per node,
// with the Accessible, Component, Action and Application interfaces.
//
// An adapter is inactive until a client first asks about its window; that request asks the
// window's activation handler for a tree and turns the adapter placeholder (a frame without
// children); the window's next update makes it active. Clients' actions go to the window's action
// handler, on the bus thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/result.hpp"
#include "core/geom/geom.hpp"

namespace qm::atspi {

// The AT-SPI role numbers that the program's widgets take.
enum class Role : uint32_t {
    CheckBox = 7,
    ComboBox = 11,
    Frame = 23,
    Image = 27,
    Label = 29,
    ListItem = 32,
    MenuItem = 35,
    PageTab = 37,
    Panel = 39,
    ProgressBar = 42,
    PushButton = 43,
    RadioButton = 44,
    Slider = 51,
    StatusBar = 54,
    ToggleButton = 62,
    Unknown = 67,
    Application = 75,
    Entry = 79,
    Link = 88,
};

// The role's AT-SPI name ("push button", "page tab" ...).
std::string_view role_name(Role role);

// The AT-SPI state numbers that the program reports.
enum class State : uint32_t {
    Active = 1,
    Checked = 4,
    Enabled = 8,
    Focusable = 11,
    Focused = 12,
    Selectable = 22,
    Selected = 23,
    Sensitive = 24,
    Showing = 25,
    Visible = 30,
    Checkable = 41,
};

struct StateSet {
    uint64_t bits = 0;
    bool has(State s) const { return (bits >> uint32_t(s)) & 1; }
    void set(State s, bool on = true) {
        if (on)
            bits |= uint64_t(1) << uint32_t(s);
        else
            bits &= ~(uint64_t(1) << uint32_t(s));
    }
    friend bool operator==(const StateSet&, const StateSet&) = default;
};

// One object of a window's tree.
struct Node {
    uint64_t id = 0;      // stable across updates; never 0
    uint64_t parent = 0;  // the window's id for its direct children
    Role role = Role::Unknown;
    std::string name;
    PxRect rect;  // pixels, relative to the window's inner top-left corner
    StateSet states;
    std::vector<uint64_t> labelled_by;
    bool clickable = false;  // offers the action "click"
};

// One update of a window: its own node first (the frame), then every other node after its
// parent.
struct Tree {
    std::vector<Node> nodes;
    int32_t origin_x = 0, origin_y = 0;  // the window's inner top-left corner on the screen
};

// What a client asks of a node, delivered to the window's action handler.
struct ActionRequest {
    enum class Kind : uint8_t { Click, Focus };
    Kind kind = Kind::Click;
    uint64_t target = 0;
    friend bool operator==(const ActionRequest&, const ActionRequest&) = default;
};

class ActionHandler {
public:
    virtual ~ActionHandler() = default;
    // Called on the bus thread.
    virtual void do_action(const ActionRequest& request) = 0;
};

// Asked for a first tree by the first request about a window; it supplies none and makes the
// window's next update carry one. Called on the bus thread.
class ActivationHandler {
public:
    virtual ~ActivationHandler() = default;
    virtual void activate() = 0;
};

// A change that clients hear of.
struct Event {
    enum class Kind : uint8_t { ChildAdded, ChildRemoved, StateChanged, NameChanged, WindowActivate, WindowDeactivate };
    Kind kind = Kind::StateChanged;
    uint64_t node = 0;   // the object the event is about (0: the window's frame)
    uint64_t child = 0;  // ChildAdded, ChildRemoved: the child (0: the window's frame)
    int32_t index = 0;   // ChildAdded, ChildRemoved: the child's index
    State state = State::Focused;
    bool on = false;
    std::string name;
    friend bool operator==(const Event&, const Event&) = default;
};
struct Events {
    uint64_t window = 0;
    std::vector<Event> list;
    bool empty() const { return list.empty(); }
};

enum class AdapterState : uint8_t { Inactive, Placeholder, Active };

// One window's tree, read by the bus thread and updated by the UI thread under one lock. The
// UI thread never skips an update because a client is reading: it waits for the lock.
class Adapter {
public:
    Adapter(uint64_t window, uint64_t native, std::string title, bool focused, std::shared_ptr<ActionHandler> actions,
            std::shared_ptr<ActivationHandler> activation);

    uint64_t window() const { return window_; }
    uint64_t native() const { return native_; }
    AdapterState state() const;

    // UI thread. Takes a tree from `take` and applies it unless the adapter is inactive; returns
    // the events of the change. The first tree after the placeholder keeps the window's focus
    // state and announces its focused node.
    Events update_if_active(const std::function<Tree()>& take);
    // UI thread: the window gained or lost the focus.
    Events set_focus(bool focused);

    // Bus thread: a client asked about the window. An inactive adapter asks its activation
    // handler for a tree and turns placeholder.
    void touch();
    // Bus thread: a client's action; false for a node that does not exist or cannot do it.
    bool request(const ActionRequest& request);

    // A copy of what clients see, for reading without holding the lock long (and for tests).
    struct View {
        AdapterState state = AdapterState::Inactive;
        std::string title;
        bool focused = false;
        Tree tree;  // empty unless active
    };
    View view() const;
    // Reads under the lock.
    template <class F>
    auto read(F&& f) const {
        std::lock_guard lock(mu_);
        return f(static_cast<const Inner&>(inner_));
    }

    struct Inner {
        AdapterState state = AdapterState::Inactive;
        std::string title;
        bool focused = false;
        Tree tree;
        std::unordered_map<uint64_t, std::size_t> index;  // node id -> position in tree.nodes
        const Node* find(uint64_t id) const {
            auto it = index.find(id);
            return it == index.end() ? nullptr : &tree.nodes[it->second];
        }
    };

private:
    const uint64_t window_;
    const uint64_t native_;
    const std::shared_ptr<ActionHandler> actions_;
    const std::shared_ptr<ActivationHandler> activation_;
    mutable std::mutex mu_;
    Inner inner_;
};

// The events that turn tree `before` into `after` (the frame's own id is `window`).
std::vector<Event> diff_trees(uint64_t window, const Tree& before, const Tree& after);

// Where adapters are exported. The bus provider is the real one; tests give their own.
class Provider {
public:
    virtual ~Provider() = default;
    // False once exporting is known to be impossible (no bus, registration refused).
    virtual bool usable() const = 0;
    // The window appears among the application's children (once the bus is up).
    virtual void add(std::shared_ptr<Adapter> adapter) = 0;
    // The window leaves the application's children.
    virtual void remove(uint64_t window) = 0;
    // Sends the events to the clients.
    virtual void raise(Events events) = 0;
};

// The process-wide provider on the accessibility bus, started on first use with the
// application's name. Without a session bus it logs one Info line and stays unusable; when the
// registry refuses the application it logs a warning naming the failure and stays unusable.
std::shared_ptr<Provider> bus_provider(std::string_view app_name = "quillmark");
// A provider of its own with its own connection (tests; the program uses bus_provider).
std::shared_ptr<Provider> start_bus_provider(std::string_view app_name);

// The object path of a window's frame (node 0) or of one of its nodes.
std::string object_path(uint64_t window, uint64_t node);
// The reverse; none for a path that is not one of ours (the application root included).
std::optional<std::pair<uint64_t, uint64_t>> parse_object_path(std::string_view path);

}  // namespace qm::atspi
