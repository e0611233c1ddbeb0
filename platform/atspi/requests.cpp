// The answers to accessibility clients' requests about the application, its windows and their
// nodes, read from the adapters' trees.
#include "platform/atspi/requests.hpp"

#include <clocale>

namespace qm::atspi {
namespace {

// Answers method calls from accessibility clients by choosing a handler from the object path and
// then a reply from the interface and member. answer_request is the entry point: the root path
// goes to on_root, and a window or node path is resolved to its adapter and goes to on_object.
// Clicks and focus changes on nodes are instead passed to the adapter as requests. A handler
// returns nullptr for a member it doesn't know, and answer_request turns that into an error reply.
// Node 0 stands for the window's frame throughout.
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kAction = "org.a11y.atspi.Action";
constexpr const char* kApplication = "org.a11y.atspi.Application";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// Serves the application object, whose children are the windows in the order of app.windows. The
// property table is rebuilt on every call, so it reflects the current windows and id. Apart from
// the Properties interface, `iface` is not looked at and the member name alone decides.
DBusMessage* on_root(DBusMessage* msg, Application& app, std::string_view iface, std::string_view member) {
    const auto& wins = app.windows;
    Props props;
    props.add(kAccessible, "Name", app.app_name);
    props.add(kAccessible, "Description", std::string());
    props.add(kAccessible, "Parent", app.desktop);
    props.add(kAccessible, "ChildCount", int32_t(wins.size()));
    props.add(kAccessible, "Locale", std::string("C"));
    props.add(kAccessible, "AccessibleId", std::string());
    props.add(kApplication, "ToolkitName", std::string("quillmark"));
    props.add(kApplication, "Version", std::string("1"));
    props.add(kApplication, "AtspiVersion", std::string("2.1"));
    props.add(kApplication, "Id", app.app_id);
    // Set is taken before props.answer, which knows only Get and GetAll. A later Get of "Id"
    // returns the number stored here.
    if (iface == kProperties && member == "Set") {
        // The registry numbers the application.
        DBusMessageIter it;
        if (dbus_message_iter_init(msg, &it)) {
            auto args = read_set_int(&it);
            if (args && args->first == "Id") app.app_id = args->second;
        }
        // The call is acknowledged with an empty reply whether or not a value was stored.
        return dbus_message_new_method_return(msg);
    }
    if (iface == kProperties) return props.answer(msg, member);
    if (member == "GetChildAtIndex") {
        // Starting at -1 makes an unreadable argument behave like an index out of range. With two
        // windows, index 1 gives the second one, while 2 and -1 give the null reference.
        int32_t i = -1;
        dbus_message_get_args(msg, nullptr, DBUS_TYPE_INT32, &i, DBUS_TYPE_INVALID);
        // The sign is tested before the cast, since a negative index would turn into a huge
        // unsigned number.
        return reply_ref(msg, i >= 0 && std::size_t(i) < wins.size() ? app.ref(wins[size_t(i)]->window(), 0) : app.null_ref());
    }
    if (member == "GetChildren") {
        std::vector<Ref> refs;
        for (const auto& w : wins) refs.push_back(app.ref(w->window(), 0));
        return reply_refs(msg, refs);
    }
    if (member == "GetIndexInParent") return reply_int(msg, -1);
    if (member == "GetRelationSet") return reply_relations(msg, {});
    if (member == "GetRole") return reply_uint(msg, uint32_t(Role::Application));
    if (member == "GetRoleName" || member == "GetLocalizedRoleName") return reply_string(msg, "application");
    if (member == "GetState") return reply_states(msg, StateSet{});
    if (member == "GetAttributes") return reply_attributes(msg);
    if (member == "GetApplication") return reply_ref(msg, app.root_ref());
    if (member == "GetInterfaces") return reply_strings(msg, {kAccessible, kApplication});
    if (member == "GetLocale") {
        // A null second argument only queries the locale and changes nothing.
        const char* l = std::setlocale(LC_MESSAGES, nullptr);
        return reply_string(msg, l ? l : "C");
    }
    if (member == "GetApplicationBusAddress") return reply_string(msg, "");
    return nullptr;
}

// Serves one window's frame or one of its nodes. The reply is built wholly inside the read
// callback, because the node pointers and the lambdas refer to the adapter's inner state and must
// not be kept beyond it. `window_index` is the window's place in app.windows and serves as the
// frame's index in its parent.
DBusMessage* on_object(DBusMessage* msg, const Application& app, Adapter& adapter, int32_t window_index, uint64_t node,
                       std::string_view iface, std::string_view member) {
    const uint64_t window = adapter.window();
    return adapter.read([&](const Adapter::Inner& in) -> DBusMessage* {
        const bool active = in.state == AdapterState::Active;
        // The frame before the first tree: a window element without children.
        Node placeholder;
        // The placeholder has the window's id and title, so a client can already see the window
        // before there is a tree. It must live as long as `self`, which may point to it.
        placeholder.id = window;
        placeholder.role = Role::Frame;
        placeholder.name = in.title;
        const Node* self = nullptr;
        // The frame resolves to the first node of an active, non-empty tree and otherwise to the
        // placeholder, so it is always found. Any other id needs an active adapter and a node in
        // the tree; if not, `self` stays null and the client gets UnknownObject.
        if (node == 0)
            self = active && !in.tree.nodes.empty() ? &in.tree.nodes.front() : &placeholder;
        else if (active)
            self = in.find(node);
        if (!self) return dbus_message_new_error(msg, "org.freedesktop.DBus.Error.UnknownObject", "no such node");
        const bool is_frame = node == 0;

        // Children are found by scanning the whole tree for nodes that name this one as parent,
        // and they keep tree order. A node that is its own parent is left out, or it would be
        // listed as its own child.
        std::vector<const Node*> children;
        if (active)
            for (const Node& n : in.tree.nodes)
                if (n.parent == self->id && n.id != self->id) children.push_back(&n);
        const Node* parent = is_frame ? nullptr : in.find(self->parent);
        // A frame's parent is the application. A node whose parent isn't in the tree is attached
        // to the frame, so that clients can still walk upwards.
        auto parent_ref = [&] { return is_frame ? app.root_ref() : app.ref(window, parent ? parent->id : 0); };
        // Must count in the same order and with the same exclusions as `children`, so that
        // GetChildAtIndex on the parent leads back to this node. For parent 5 and tree order 5, 8,
        // 9, node 8 gets 0 and node 9 gets 1.
        auto index_in_parent = [&]() -> int32_t {
            if (is_frame) return window_index;
            int32_t i = 0;
            for (const Node& n : in.tree.nodes) {
                // The second test skips the parent itself, which matters when the parent is a node
                // that names itself as its own parent.
                if (n.parent != self->parent || n.id == self->parent) continue;
                if (n.id == self->id) return i;
                ++i;
            }
            return -1;
        };
        // A copy, so the states added below affect only the reply and not the adapter's tree.
        StateSet states = self->states;
        if (is_frame) {
            states.set(State::Enabled);
            states.set(State::Sensitive);
            // For the frame, Active follows the window's focus and not what the tree holds.
            states.set(State::Active, in.focused);
        }
        // Every node of a window that can be asked about is on the screen.
        states.set(State::Showing);
        states.set(State::Visible);
        // Decides together whether NActions is offered, whether the Action interface is listed and
        // whether its methods answer. The three must agree, or a client would be told of an
        // interface that then fails.
        const bool has_action = !is_frame && self->clickable;
        const PxRect win_rect = self->rect;
        // The frame has no parent node, so its parent-relative coordinates are worked out against
        // a default rectangle.
        const PxRect parent_rect = parent ? parent->rect : PxRect{};
        auto extents = [&](uint32_t coord) {
            return rect_in(win_rect, coord, in.tree.origin_x, in.tree.origin_y, parent_rect);
        };
        // The point (x, y) of `coord` in window coordinates.
        auto to_window = [&](int32_t x, int32_t y, uint32_t coord) {
            return point_in_window(x, y, coord, in.tree.origin_x, in.tree.origin_y, parent_rect);
        };
        // Right and bottom edges are exclusive, so of two rectangles that touch, only one contains
        // a point on the shared edge.
        auto inside = [](const PxRect& r, int32_t x, int32_t y) { return x >= r.x && x < r.right() && y >= r.y && y < r.bottom(); };

        Props props;
        props.add(kAccessible, "Name", self->name);
        props.add(kAccessible, "Description", std::string());
        props.add(kAccessible, "Parent", parent_ref());
        props.add(kAccessible, "ChildCount", int32_t(children.size()));
        props.add(kAccessible, "Locale", std::string("C"));
        props.add(kAccessible, "AccessibleId", std::string());
        if (has_action) props.add(kAction, "NActions", int32_t(1));
        // Must follow the last add, since answer sees only what is in the table. Set on a node
        // returns nullptr here and ends as an unknown method.
        if (iface == kProperties) return props.answer(msg, member);

        // D-Bus lets a caller omit the interface. The member is then tried against each group in
        // turn, which works because no member name occurs in two groups.
        if (iface.empty() || iface == kAccessible) {
            if (member == "GetChildAtIndex") {
                int32_t i = -1;
                dbus_message_get_args(msg, nullptr, DBUS_TYPE_INT32, &i, DBUS_TYPE_INVALID);
                return reply_ref(msg, i >= 0 && std::size_t(i) < children.size() ? app.ref(window, children[size_t(i)]->id) : app.null_ref());
            }
            if (member == "GetChildren") {
                std::vector<Ref> refs;
                for (const Node* c : children) refs.push_back(app.ref(window, c->id));
                return reply_refs(msg, refs);
            }
            if (member == "GetIndexInParent") return reply_int(msg, index_in_parent());
            if (member == "GetRelationSet") {
                std::vector<Ref> by;
                // Label ids that aren't in the current tree are dropped, so that clients don't
                // receive references which would answer UnknownObject.
                for (uint64_t id : self->labelled_by)
                    if (in.find(id)) by.push_back(app.ref(window, id));
                return reply_relations(msg, by);
            }
            if (member == "GetRole") return reply_uint(msg, uint32_t(self->role));
            if (member == "GetRoleName" || member == "GetLocalizedRoleName")
                return reply_string(msg, std::string(role_name(self->role)));
            if (member == "GetState") return reply_states(msg, states);
            if (member == "GetAttributes") return reply_attributes(msg);
            if (member == "GetApplication") return reply_ref(msg, app.root_ref());
            if (member == "GetInterfaces") {
                std::vector<const char*> ifaces{kAccessible, kComponent};
                if (has_action) ifaces.push_back(kAction);
                return reply_strings(msg, ifaces);
            }
        }
        if (iface.empty() || iface == kComponent) {
            if (member == "GetExtents") {
                // If the argument can't be read, the extents are given in screen coordinates.
                uint32_t coord = 0;
                dbus_message_get_args(msg, nullptr, DBUS_TYPE_UINT32, &coord, DBUS_TYPE_INVALID);
                return reply_rect(msg, extents(coord));
            }
            if (member == "GetPosition") {
                uint32_t coord = 0;
                dbus_message_get_args(msg, nullptr, DBUS_TYPE_UINT32, &coord, DBUS_TYPE_INVALID);
                const PxRect r = extents(coord);
                return reply_pair(msg, r.x, r.y);
            }
            // Size needs no coordinate system, as rect_in changes only the position.
            if (member == "GetSize") return reply_pair(msg, win_rect.w, win_rect.h);
            if (member == "Contains" || member == "GetAccessibleAtPoint") {
                int32_t x = 0, y = 0;
                uint32_t coord = 0;
                dbus_message_get_args(msg, nullptr, DBUS_TYPE_INT32, &x, DBUS_TYPE_INT32, &y, DBUS_TYPE_UINT32, &coord,
                                      DBUS_TYPE_INVALID);
                // Node rectangles are in window coordinates, so the point is converted once here
                // and compared directly from then on.
                const auto [wx, wy] = to_window(x, y, coord);
                if (member == "Contains") return reply_bool(msg, inside(win_rect, wx, wy));
                // The deepest node under the point, last drawn first.
                const Node* hit = nullptr;
                // Each round moves to the last child, in tree order, that contains the point. If
                // panels A and B overlap and B comes later with a button under the point, the
                // search goes to B and then to the button, and never looks inside A. The id test
                // keeps a node that is its own parent from being chosen again and again.
                for (const Node* at = self;;) {
                    const Node* next = nullptr;
                    for (const Node& n : in.tree.nodes)
                        if (n.parent == at->id && n.id != at->id && inside(n.rect, wx, wy)) next = &n;
                    if (!next) break;
                    hit = at = next;
                }
                // `hit` is set only by a descendant. When no child contains the point the reply is
                // the null reference, even if the queried node itself contains it.
                return reply_ref(msg, hit ? app.ref(window, hit->id) : app.null_ref());
            }
            if (member == "GetLayer") return reply_uint(msg, is_frame ? 7 : 3);
            if (member == "GetMDIZOrder") return reply_int16(msg, 0);
            if (member == "GetAlpha") return reply_double(msg, 1.0);
            if (member == "GrabFocus") return reply_bool(msg, false);  // the frame; nodes are served before
            // Clients can't move, resize or scroll through this interface; false tells them that
            // the call had no effect.
            if (member == "SetExtents" || member == "SetPosition" || member == "SetSize" || member == "ScrollTo" ||
                member == "ScrollToPoint")
                return reply_bool(msg, false);
        }
        // For a node that isn't clickable these members fall through to nullptr, so they are
        // reported as unknown methods.
        if (has_action && (iface.empty() || iface == kAction)) {
            if (member == "GetName" || member == "GetLocalizedName") return reply_string(msg, "click");
            if (member == "GetDescription") return reply_string(msg, "Clicks the widget");
            if (member == "GetKeyBinding") return reply_string(msg, "");
            // The single entry has index 0, the only index that answer_request accepts for
            // DoAction.
            if (member == "GetActions") return reply_actions(msg, {{"click", "Clicks the widget", ""}});
        }
        return nullptr;
    });
}

}  // namespace

// Linear search by window id. `index` may be null and is left untouched when nothing is found;
// otherwise it gets the position that on_root uses for the same window. The returned shared_ptr
// keeps the adapter alive while the caller uses it.
std::shared_ptr<Adapter> Application::find(uint64_t window, int32_t* index) const {
    for (std::size_t i = 0; i < windows.size(); ++i)
        if (windows[i]->window() == window) {
            if (index) *index = int32_t(i);
            return windows[i];
        }
    return nullptr;
}

// Returns an empty result for anything but a method call, since signals and replies must not be
// answered. Every method call gets a reply, if only an error, so that clients don't wait for a
// timeout.
dbus::Message answer_request(DBusMessage* msg, Application& app) {
    if (dbus_message_get_type(msg) != DBUS_MESSAGE_TYPE_METHOD_CALL) return nullptr;
    const char* path_c = dbus_message_get_path(msg);
    const char* iface_c = dbus_message_get_interface(msg);
    const char* member_c = dbus_message_get_member(msg);
    // Path and interface can be absent, and a string_view must not be built from a null pointer,
    // so missing parts become empty views.
    const std::string_view path = path_c ? path_c : "";
    std::string_view iface = iface_c ? iface_c : "";
    const std::string_view member = member_c ? member_c : "";
    DBusMessage* reply = nullptr;
    if (path == kRootPath) {
        reply = on_root(msg, app, iface, member);
    } else if (path == kCachePath) {
        // Nothing is handed out in bulk: clients ask object by object.
        if (member == "GetItems") reply = reply_empty_array(msg, "((so)(so)(so)iiassusau)");
    } else if (auto target = parse_object_path(path)) {
        int32_t index = 0;
        if (auto adapter = app.find(target->first, &index)) {
            // The first request about a window is what activates its accessibility output.
            adapter->touch();
            // A path that names the window's own id as its node means the frame. For window 42,
            // node 42 becomes 0 while node 7 stays 7. This lets references made from a root node's
            // id lead back to the frame.
            const uint64_t node = target->second == target->first ? 0 : target->second;
            // Actions are handled ahead of on_object, which only reads the tree. DoAction on the
            // frame isn't taken here and ends as an unknown method.
            if (node != 0 && member == "DoAction" && (iface.empty() || iface == kAction)) {
                int32_t i = -1;
                dbus_message_get_args(msg, nullptr, DBUS_TYPE_INT32, &i, DBUS_TYPE_INVALID);
                // The index is tested first, so no click is requested for an index other than 0 or
                // for an unreadable argument; the client gets false.
                reply = reply_bool(msg, i == 0 && adapter->request({ActionRequest::Kind::Click, node}));
            } else if (node != 0 && member == "GrabFocus" && (iface.empty() || iface == kComponent)) {
                // The client gets the adapter's answer to the request. The frame's GrabFocus goes
                // to on_object instead, which replies false.
                reply = reply_bool(msg, adapter->request({ActionRequest::Kind::Focus, node}));
            } else {
                reply = on_object(msg, app, *adapter, index, node, iface, member);
            }
        } else {
            reply = dbus_message_new_error(msg, "org.freedesktop.DBus.Error.UnknownObject", "no such object");
        }
    } else {
        reply = dbus_message_new_error(msg, "org.freedesktop.DBus.Error.UnknownObject", "no such object");
    }
    // Collects the nullptr results of both handlers and unknown members on the cache path, so this
    // check has to come after all branches.
    if (!reply) reply = dbus_message_new_error(msg, DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
    return dbus::Message(reply);
}


}  // namespace qm::atspi
