// The tray's answers to its callers on the session bus: the item's properties and methods, the
// menu's layout, properties and events, and the introspection data of both objects.
#include "platform/tray/sni_answers.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

namespace qm::tray_icon {

namespace {

// Turns one D-Bus call, together with the state in Shown, into an Answer; nothing is sent from
// here. Each of the two entry points at the end builds an Answering for a single call, and its
// serve() sorts the call by interface into introspection, property reads or the object's own
// methods. Own methods are looked up in a signature table and checked against it before an
// argument is read. Menu calls then number the menu through FlatMenu, and the ids in a request or
// reply are indexes into it. A reply that is still null at the end means that the call was for no
// known method.
constexpr const char* kProps = "org.freedesktop.DBus.Properties";
constexpr const char* kIntrospect = "org.freedesktop.DBus.Introspectable";

// The introspection data of an object: its own interface between these two.
constexpr const char* kXmlHead = R"xml(<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
)xml";
// Only Get and GetAll are declared, as properties() answers other members of this interface with
// an error.
constexpr const char* kXmlTail = R"xml( <interface name="org.freedesktop.DBus.Properties">
  <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
 </interface>
</node>
)xml";

constexpr const char* kItemXml = R"xml( <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewTitle"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
)xml";

constexpr const char* kMenuXml = R"xml( <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout"><arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
   <arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/></method>
  <method name="GetGroupProperties"><arg type="ai" direction="in"/><arg type="as" direction="in"/>
   <arg type="a(ia{sv})" direction="out"/></method>
  <method name="GetProperty"><arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="Event"><arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/>
   <arg type="u" direction="in"/></method>
  <method name="EventGroup"><arg type="a(isvu)" direction="in"/><arg type="ai" direction="out"/></method>
  <method name="AboutToShow"><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
  <method name="AboutToShowGroup"><arg type="ai" direction="in"/><arg type="ai" direction="out"/>
   <arg type="ai" direction="out"/></method>
  <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
  <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
  <signal name="ItemActivationRequested"><arg type="i"/><arg type="u"/></signal>
 </interface>
)xml";

// The head opens the node element and the tail closes it, so `own` must consist of complete
// interface elements.
std::string introspection(const char* own) { return std::string(kXmlHead) + own + kXmlTail; }

// ---- Writing values ----

void put_string(DBusMessageIter* it, std::string_view s) {
    // A string_view need not end in a zero byte, which libdbus requires, so the text is copied
    // first. The append takes the address of the pointer, not the pointer itself.
    std::string copy(s);
    const char* p = copy.c_str();
    dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &p);
}

template <class Fn>
void container(DBusMessageIter* it, int type, const char* sig, Fn&& fill) {
    // `sig` describes the contents of an array or variant; for structs and dict entries libdbus
    // wants null. Between open and close only `sub` may be written to, and the parent iterator is
    // usable again after the close.
    DBusMessageIter sub;
    dbus_message_iter_open_container(it, type, sig, &sub);
    fill(&sub);
    dbus_message_iter_close_container(it, &sub);
}

template <class Fn>
void variant(DBusMessageIter* it, const char* sig, Fn&& fill) {
    container(it, DBUS_TYPE_VARIANT, sig, std::forward<Fn>(fill));
}

void variant_string(DBusMessageIter* it, std::string_view s) {
    variant(it, "s", [&](DBusMessageIter* v) { put_string(v, s); });
}
void variant_bool(DBusMessageIter* it, bool b) {
    variant(it, "b", [&](DBusMessageIter* v) {
        // A D-Bus boolean is read as 32 bits, so the address of a C++ bool would not do.
        dbus_bool_t x = b;
        dbus_message_iter_append_basic(v, DBUS_TYPE_BOOLEAN, &x);
    });
}
void variant_int(DBusMessageIter* it, dbus_int32_t i) {
    variant(it, "i", [&](DBusMessageIter* v) { dbus_message_iter_append_basic(v, DBUS_TYPE_INT32, &i); });
}
void variant_uint(DBusMessageIter* it, dbus_uint32_t u) {
    variant(it, "u", [&](DBusMessageIter* v) { dbus_message_iter_append_basic(v, DBUS_TYPE_UINT32, &u); });
}

template <class Fn>
void dict_entry(DBusMessageIter* dict, std::string_view key, Fn&& value) {
    // `value` has to write exactly one variant, because the dictionaries here are of type {sv}; a
    // key without its value makes the message malformed.
    container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, [&](DBusMessageIter* e) {
        put_string(e, key);
        value(e);
    });
}

// a(iiay) of the images.
void put_pixmaps(DBusMessageIter* it, const std::vector<IconImage>& images) {
    container(it, DBUS_TYPE_ARRAY, "(iiay)", [&](DBusMessageIter* arr) {
        for (const IconImage& icon : images) {
            // Images of size zero are left out. With no image left the array is empty, which is
            // still a valid a(iiay).
            if (icon.size == 0) continue;
            container(arr, DBUS_TYPE_STRUCT, nullptr, [&](DBusMessageIter* s) {
                // Icons are square, so the one size serves as both width and height.
                dbus_int32_t w = dbus_int32_t(icon.size), h = dbus_int32_t(icon.size);
                dbus_message_iter_append_basic(s, DBUS_TYPE_INT32, &w);
                dbus_message_iter_append_basic(s, DBUS_TYPE_INT32, &h);
                // Kept in a local because the append below reads from this buffer through a
                // pointer.
                const std::vector<std::uint8_t> px = argb32_pixels(icon);
                container(s, DBUS_TYPE_ARRAY, "y", [&](DBusMessageIter* bytes) {
                    const std::uint8_t* data = px.data();
                    dbus_message_iter_append_fixed_array(bytes, DBUS_TYPE_BYTE, &data, int(px.size()));
                });
            });
        }
    });
}

// The dbusmenu shortcut "aas": one key press, modifiers first.
void variant_shortcut(DBusMessageIter* it, std::string_view shown) {
    // The outer array lists key presses and the inner one the keys of a press. There is one press
    // here, so keys "Control" and "S" would be written as [["Control", "S"]].
    variant(it, "aas", [&](DBusMessageIter* v) {
        container(v, DBUS_TYPE_ARRAY, "as", [&](DBusMessageIter* presses) {
            container(presses, DBUS_TYPE_ARRAY, "s", [&](DBusMessageIter* keys) {
                for (const std::string& k : dbusmenu_shortcut(shown)) put_string(keys, k);
            });
        });
    });
}

// ---- Reading arguments ----

bool read_int(DBusMessageIter* it, dbus_int32_t& out) {
    // dbus_message_iter_get_basic writes whatever type is in the message, so the type is checked
    // first. On a mismatch neither `out` nor the iterator changes, and the caller's default
    // stands.
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_INT32) return false;
    dbus_message_iter_get_basic(it, &out);
    dbus_message_iter_next(it);
    return true;
}
bool read_string(DBusMessageIter* it, std::string& out) {
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_STRING) return false;
    // The pointer refers to memory of the message, hence the copy into `out`.
    const char* s = nullptr;
    dbus_message_iter_get_basic(it, &s);
    out = s ? s : "";
    dbus_message_iter_next(it);
    return true;
}
// The strings of an "as" argument, each once; nothing when there are more than `limit`.
std::optional<std::vector<std::string>> read_names(DBusMessageIter* it, std::size_t limit) {
    std::vector<std::string> out;
    DBusMessageIter a;
    // The sub-iterator has to be taken before `it` steps past the array. After that `it` already
    // stands at the next argument, also when the limit makes this function return early.
    dbus_message_iter_recurse(it, &a);
    dbus_message_iter_next(it);
    std::string s;
    // read_string fails at the end of the array, which ends the loop.
    while (read_string(&a, s))
        if (std::find(out.begin(), out.end(), s) == out.end()) {
            // Tested only for a string not seen before, so repeats don't count: with a limit of
            // 64, the 65th different name gives nullopt. An empty array gives an empty vector
            // instead, which item_props takes as a wish for all properties.
            if (out.size() == limit) return std::nullopt;
            out.push_back(s);
        }
    return out;
}

// The ids of an "ai" argument, each once in the order first named; nothing when there are more
// than `limit` different ones.
std::optional<std::vector<dbus_int32_t>> read_ids(DBusMessageIter* it, std::size_t limit) {
    DBusMessageIter a;
    dbus_message_iter_recurse(it, &a);
    dbus_message_iter_next(it);
    const dbus_int32_t* data = nullptr;
    int n = 0;
    // Gives a pointer into the message without copying, valid as long as the message is. An empty
    // array leaves nothing for the loop to read.
    dbus_message_iter_get_fixed_array(&a, &data, &n);
    std::vector<dbus_int32_t> out;
    std::unordered_set<dbus_int32_t> seen;
    // insert reports false for an id already seen, so 5, 5, 0 becomes 5, 0. The set keeps this
    // quick for long lists, and the vector keeps the order.
    for (int i = 0; i < n; ++i)
        if (seen.insert(data[i]).second) {
            if (out.size() == limit) return std::nullopt;
            out.push_back(data[i]);
        }
    return out;
}

// A method and the types of its arguments.
using Signature = std::pair<std::string_view, const char*>;

// Null means that the object has no such method; callers then leave the call unanswered.
template <std::size_t N>
const char* signature_of(const Signature (&table)[N], std::string_view member) {
    for (const auto& [name, sig] : table)
        if (name == member) return sig;
    return nullptr;
}

// The menu with numeric ids as dbusmenu wants them: 0 is the root, items follow in order.
struct FlatMenu {
    // Index 0 is the root, which has no MenuItem: its pointer is null and has to be tested before
    // use.
    std::vector<const MenuItem*> items{nullptr};
    // Grows in step with `items`, so an id valid for one is valid for the other. An item without
    // children has an empty list.
    std::vector<std::vector<int>> children{{}};

    // Only pointers to the items are kept, so `menu` must outlive this object and stay unchanged.
    explicit FlatMenu(const std::vector<MenuItem>& menu) { add(0, menu); }
    void add(int parent, const std::vector<MenuItem>& list) {
        for (const MenuItem& m : list) {
            // Ids count up depth first. A menu of Open, Recent (with A and B) and Quit gets 1, 2,
            // 3, 4 and 5, where A and B are 3 and 4; children[0] is then 1, 2, 5 and children[2]
            // is 3, 4.
            const int id = int(items.size());
            items.push_back(&m);
            children.emplace_back();
            // Looked up by index each time, because the emplace_back before it may move the lists
            // in memory.
            children[std::size_t(parent)].push_back(id);
            if (m.kind == MenuItem::Kind::Submenu) add(id, m.children);
        }
    }
    // Ids come from the caller of the bus method, so each must pass here before it is used as an
    // index. The root's 0 passes too.
    bool has(int id) const { return id >= 0 && std::size_t(id) < items.size(); }
};

// One call being answered.
class Answering {
public:
    // Keeps the pointer and the reference only, so both the call and what `shown` refers to must
    // live until the answer is taken.
    Answering(DBusMessage* call, const Shown& shown) : call_(call), shown_(shown) {}

    // Callable only on a temporary or moved object, as it moves the answer out and leaves the
    // object spent.
    Answer item() && {
        serve(kItemXml, kItemIface, kItemProperties,
              [this](DBusMessageIter* it, std::string_view n) { return item_property(it, n); },
              [this](std::string_view member) { return item_method(member); });
        return std::move(out_);
    }

    // The menu's own properties are constants, so their writer captures nothing. It returns false
    // for an unknown name, which makes Get reply with an error.
    Answer menu() && {
        serve(
            kMenuXml, kMenuIface, kMenuProperties,
            [](DBusMessageIter* it, std::string_view n) {
                if (n == "Version") variant_uint(it, 3);
                else if (n == "TextDirection") variant_string(it, "ltr");
                else if (n == "Status") variant_string(it, "normal");
                else if (n == "IconThemePath")
                    variant(it, "as", [](DBusMessageIter* v) { container(v, DBUS_TYPE_ARRAY, "s", [](auto*) {}); });
                else return false;
                return true;
            },
            [this](std::string_view member) { return menu_method(member); });
        return std::move(out_);
    }

private:
    void reply(const dbus::Fill& fill) { out_.reply = dbus::method_return(call_, fill); }
    void reply_error(const char* name, const std::string& text) { out_.reply = dbus::error_reply(call_, name, text); }

    // Answers the standard interfaces of an object, then hands its own methods to `methods`
    // (false: no such method, the call is left unanswered).
    template <std::size_t N, class Props, class Methods>
    void serve(const char* xml, const char* own_iface, const char* const (&names)[N], Props&& props, Methods&& methods) {
        // Signals, replies and errors get no answer, so the reply stays null.
        if (dbus_message_get_type(call_) != DBUS_MESSAGE_TYPE_METHOD_CALL) return;
        // A method call may come without an interface, and the getter then returns null, from
        // which a string_view must not be built. The empty name matches neither standard
        // interface, so such a call goes to the object's own methods.
        const std::string_view iface = dbus_message_get_interface(call_) ? dbus_message_get_interface(call_) : "";
        const std::string_view member = dbus_message_get_member(call_) ? dbus_message_get_member(call_) : "";
        if (iface == kIntrospect && member == "Introspect") {
            reply([xml](DBusMessageIter* it) { put_string(it, introspection(xml)); });
        } else if (iface == kProps) {
            properties(member, own_iface, names, props);
        } else {
            // The result can be dropped: when it is false no reply has been set, and the null
            // reply already says so.
            methods(member);
        }
    }

    // True when the call's arguments are not of `signature`: it has had its error.
    bool refused(std::string_view member, const char* signature) {
        // The whole signature is compared, so after this check the handlers can read their
        // arguments in order without looking at the results of read_int and read_string.
        if (dbus_message_has_signature(call_, signature)) return false;
        // Activate called with a single integer is told "Activate takes (ii)".
        reply_error(DBUS_ERROR_INVALID_ARGS, fmt::format("{} takes ({})", member, signature));
        return true;
    }

    template <std::size_t N, class Writer>
    void properties(std::string_view member, const char* own_iface, const char* const (&names)[N], Writer&& write) {
        DBusMessageIter in;
        dbus_message_iter_init(call_, &in);
        std::string iface, name;
        // Without a leading string `iface` stays empty and so matches no interface.
        read_string(&in, iface);
        if (member == "Get" && read_string(&in, name)) {
            // Whether the property exists is known only once the writer has run, and that happens
            // while the reply is being built. On a miss the reply made so far is dropped and an
            // error takes its place.
            bool found = false;
            dbus::Message r = dbus::method_return(call_, [&](DBusMessageIter* it) {
                found = iface == own_iface && write(it, name);
            });
            if (found) out_.reply = std::move(r);
            else reply_error(DBUS_ERROR_UNKNOWN_PROPERTY, "no property " + name);
        } else if (member == "GetAll") {
            reply([&](DBusMessageIter* it) {
                container(it, DBUS_TYPE_ARRAY, "{sv}", [&](DBusMessageIter* dict) {
                    // GetAll for another interface gets an empty dictionary, not an error.
                    if (iface != own_iface) return;
                    // Each name listed must be one that `write` knows. For an unknown one it
                    // writes nothing, and the entry would hold a key without a value.
                    for (const char* n : names) dict_entry(dict, n, [&](DBusMessageIter* e) { write(e, n); });
                });
            });
        } else {
            reply_error(DBUS_ERROR_UNKNOWN_METHOD, "properties are read only");
        }
    }

    // -- The item --

    static constexpr const char* kItemProperties[] = {"Category", "Id",         "Title",   "Status",     "WindowId",
                                                      "IconName", "IconPixmap", "ToolTip", "ItemIsMenu", "Menu"};
    // A method missing from this table is not answered at all, so a new one needs an entry here as
    // well as in kItemXml and item_method.
    static constexpr Signature kItemSignatures[] = {
        {"Activate", "ii"}, {"SecondaryActivate", "ii"}, {"ContextMenu", "ii"}, {"Scroll", "is"}};

    // Either writes one variant and returns true, or writes nothing and returns false; Get and
    // GetAll both depend on this.
    bool item_property(DBusMessageIter* it, std::string_view name) {
        if (name == "Category") variant_string(it, "ApplicationStatus");
        else if (name == "Id") variant_string(it, "quillmark");
        else if (name == "Title") variant_string(it, shown_.tooltip);
        else if (name == "Status") variant_string(it, "Active");
        else if (name == "WindowId") variant_int(it, 0);
        else if (name == "IconName") variant_string(it, shown_.icon.name);
        else if (name == "IconPixmap")
            variant(it, "a(iiay)", [&](DBusMessageIter* v) { put_pixmaps(v, shown_.icon.images); });
        else if (name == "ToolTip")
            variant(it, "(sa(iiay)ss)", [&](DBusMessageIter* v) {
                // The fields must follow the order of (sa(iiay)ss). Those not used are still
                // written, as an empty string or an empty array, because a struct can't leave a
                // field out.
                container(v, DBUS_TYPE_STRUCT, nullptr, [&](DBusMessageIter* s) {
                    put_string(s, "");
                    put_pixmaps(s, {});
                    put_string(s, shown_.tooltip);
                    put_string(s, "");
                });
            });
        else if (name == "ItemIsMenu") variant_bool(it, false);
        else if (name == "Menu")
            variant(it, "o", [](DBusMessageIter* v) {
                const char* p = kMenuPath;
                dbus_message_iter_append_basic(v, DBUS_TYPE_OBJECT_PATH, &p);
            });
        else return false;
        return true;
    }

    bool item_method(std::string_view member) {
        const char* signature = signature_of(kItemSignatures, member);
        if (!signature) return false;
        // True, since the error set by refused() is the answer to this call.
        if (refused(member, signature)) return true;
        // The four methods in the table are all acknowledged with an empty reply, but only
        // Activate is passed on to the program.
        out_.activated = member == "Activate";
        reply([](DBusMessageIter*) {});
        return true;
    }

    // -- The menu --

    static constexpr const char* kMenuProperties[] = {"Version", "TextDirection", "Status", "IconThemePath"};
    // The argument types of each menu method.
    static constexpr Signature kMenuSignatures[] = {
        {"GetLayout", "iias"}, {"GetGroupProperties", "aias"}, {"GetProperty", "is"},      {"Event", "isvu"},
        {"EventGroup", "a(isvu)"}, {"AboutToShow", "i"},      {"AboutToShowGroup", "ai"}};

    // The properties of one item, all of them or those named in `wanted`.
    static void item_props(DBusMessageIter* it, const FlatMenu& flat, int id, const std::vector<std::string>& wanted) {
        // An empty list asks for everything, so a request naming no property gets all that the
        // item has.
        auto want = [&](std::string_view n) {
            return wanted.empty() || std::find(wanted.begin(), wanted.end(), n) != wanted.end();
        };
        container(it, DBUS_TYPE_ARRAY, "{sv}", [&](DBusMessageIter* dict) {
            const MenuItem* item = flat.items[std::size_t(id)];
            // The root has no label or state of its own; all it tells is that it holds children.
            if (!item) {
                if (want("children-display")) dict_entry(dict, "children-display", [](auto* e) { variant_string(e, "submenu"); });
                return;
            }
            // Returns early, so a separator never gets a label, an enabled state or a shortcut.
            if (item->kind == MenuItem::Kind::Separator) {
                if (want("type")) dict_entry(dict, "type", [](auto* e) { variant_string(e, "separator"); });
                return;
            }
            if (want("label")) dict_entry(dict, "label", [&](auto* e) { variant_string(e, dbusmenu_label(item->label)); });
            if (want("enabled")) dict_entry(dict, "enabled", [&](auto* e) { variant_bool(e, item->enabled); });
            // An item without a shortcut has no such key, even when the caller names it.
            if (!item->shortcut.empty() && want("shortcut"))
                dict_entry(dict, "shortcut", [&](auto* e) { variant_shortcut(e, item->shortcut); });
            if (item->kind == MenuItem::Kind::Submenu && want("children-display"))
                dict_entry(dict, "children-display", [](auto* e) { variant_string(e, "submenu"); });
        });
    }

    // Writes one item as (ia{sv}av) and calls itself for the children. A depth of 0 stops below
    // this item, a positive one counts down per level, and a negative one stays at -1 for the
    // whole subtree. Depth 1 on the root thus gives the root and its direct entries, and the
    // entries have empty child lists.
    static void layout(DBusMessageIter* it, const FlatMenu& flat, int id, int depth, const std::vector<std::string>& wanted) {
        container(it, DBUS_TYPE_STRUCT, nullptr, [&](DBusMessageIter* s) {
            dbus_int32_t i = id;
            dbus_message_iter_append_basic(s, DBUS_TYPE_INT32, &i);
            item_props(s, flat, id, wanted);
            container(s, DBUS_TYPE_ARRAY, "v", [&](DBusMessageIter* kids) {
                // Leaves only the lambda: the empty array is still closed and written, as the
                // struct's type demands it.
                if (depth == 0) return;
                for (int child : flat.children[std::size_t(id)])
                    variant(kids, "(ia{sv}av)",
                            [&](DBusMessageIter* v) { layout(v, flat, child, depth < 0 ? -1 : depth - 1, wanted); });
            });
        });
    }

    void menu_event(const FlatMenu& flat, int id, std::string_view event_id) {
        // The root has to be ruled out here, because its item pointer is null and is dereferenced
        // below. Events other than a click have no effect.
        if (event_id != "clicked" || !flat.has(id) || id == 0) return;
        const MenuItem* item = flat.items[std::size_t(id)];
        // The id comes from the caller and may name anything in the menu, so separators, submenus
        // and disabled items are dropped here. An item with an empty id has nothing to report to
        // the program.
        if (item->kind != MenuItem::Kind::Normal || !item->enabled || item->id.empty()) return;
        // Passes on the item's own id, not the number: numbers depend on positions, and an entry
        // added at the top would turn 1 into 2.
        out_.clicked.push_back(MenuEvent{item->id});
    }

    bool menu_method(std::string_view member) {
        const char* signature = signature_of(kMenuSignatures, member);
        if (!signature) return false;
        if (refused(member, signature)) return true;
        // Returns true so that a handler can set the error and leave in one statement.
        auto too_many = [&](std::size_t limit, std::string_view what) {
            reply_error(DBUS_ERROR_LIMITS_EXCEEDED, fmt::format("{}: more than {} {}", member, limit, what));
            return true;
        };
        // Numbered afresh for each call, and only after the signature has been accepted. It points
        // into shown_.menu.
        const FlatMenu flat(shown_.menu);
        DBusMessageIter in;
        dbus_message_iter_init(call_, &in);
        if (member == "GetLayout") {
            dbus_int32_t parent = 0, depth = -1;
            // The reads must follow the order of the signature, as each one moves the iterator to
            // the next argument.
            read_int(&in, parent);
            read_int(&in, depth);
            const auto wanted = read_names(&in, kMaxNames);
            if (!wanted) return too_many(kMaxNames, "property names");
            if (!flat.has(parent)) {
                reply_error(DBUS_ERROR_INVALID_ARGS, fmt::format("no menu item {}", parent));
                return true;
            }
            reply([&](DBusMessageIter* it) {
                // Taken from the same Shown as the items, so the revision sent belongs to the
                // layout that follows it.
                dbus_uint32_t rev = shown_.revision;
                dbus_message_iter_append_basic(it, DBUS_TYPE_UINT32, &rev);
                layout(it, flat, parent, depth, *wanted);
            });
        } else if (member == "GetGroupProperties") {
            const auto ids = read_ids(&in, kMaxIds);
            if (!ids) return too_many(kMaxIds, "ids");
            const auto wanted = read_names(&in, kMaxNames);
            if (!wanted) return too_many(kMaxNames, "property names");
            reply([&](DBusMessageIter* it) {
                container(it, DBUS_TYPE_ARRAY, "(ia{sv})", [&](DBusMessageIter* arr) {
                    for (dbus_int32_t id : *ids) {
                        // Unknown ids are skipped without an error, so the result can be shorter
                        // than the request. GetLayout and GetProperty refuse such an id instead.
                        if (!flat.has(id)) continue;
                        container(arr, DBUS_TYPE_STRUCT, nullptr, [&](DBusMessageIter* s) {
                            dbus_message_iter_append_basic(s, DBUS_TYPE_INT32, &id);
                            item_props(s, flat, id, *wanted);
                        });
                    }
                });
            });
        } else if (member == "GetProperty") {
            dbus_int32_t id = 0;
            std::string name;
            read_int(&in, id);
            read_string(&in, name);
            if (!flat.has(id)) {
                reply_error(DBUS_ERROR_INVALID_ARGS, fmt::format("no menu item {}", id));
                return true;
            }
            // The value is the one entry of the item's property map, when it has one.
            const MenuItem* item = flat.items[std::size_t(id)];
            // Starts as true and is cleared by the last branch, when no condition fits both the
            // name and the kind of item. The reply built by then is dropped.
            bool found = true;
            dbus::Message r = dbus::method_return(call_, [&](DBusMessageIter* it) {
                // These conditions are written out apart from those in item_props, so a new or
                // changed property has to be edited in both places. A null item is the root, which
                // has only children-display.
                if (name == "label" && item && item->kind != MenuItem::Kind::Separator) variant_string(it, dbusmenu_label(item->label));
                else if (name == "enabled" && item && item->kind != MenuItem::Kind::Separator) variant_bool(it, item->enabled);
                else if (name == "shortcut" && item && !item->shortcut.empty()) variant_shortcut(it, item->shortcut);
                else if (name == "type" && item && item->kind == MenuItem::Kind::Separator) variant_string(it, "separator");
                else if (name == "children-display" && (!item || item->kind == MenuItem::Kind::Submenu)) variant_string(it, "submenu");
                else found = false;
            });
            if (found) out_.reply = std::move(r);
            else reply_error(DBUS_ERROR_INVALID_ARGS, "no property " + name);
        } else if (member == "Event") {
            dbus_int32_t id = 0;
            std::string event_id;
            read_int(&in, id);
            read_string(&in, event_id);
            // The event's data and timestamp are not read. The caller gets an empty reply even
            // when the id is unknown or the event is ignored.
            menu_event(flat, id, event_id);
            reply([](DBusMessageIter*) {});
        } else if (member == "EventGroup") {
            // The events are counted before they are read. Unlike ids elsewhere they are not
            // reduced to different ones, since two clicks on one item are two events: 1024 pass
            // and 1025 are refused.
            if (std::size_t(dbus_message_iter_get_element_count(&in)) > kMaxIds) return too_many(kMaxIds, "events");
            std::vector<dbus_int32_t> unknown;
            DBusMessageIter arr;
            dbus_message_iter_recurse(&in, &arr);
            // At the end of the array the type is no longer a struct, which ends the loop.
            for (; dbus_message_iter_get_arg_type(&arr) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&arr)) {
                DBusMessageIter s;
                dbus_message_iter_recurse(&arr, &s);
                dbus_int32_t id = 0;
                std::string event_id;
                read_int(&s, id);
                read_string(&s, event_id);
                // Only ids outside the menu are reported back. A known item whose event has no
                // effect, such as a click on a disabled one, is not.
                if (!flat.has(id)) unknown.push_back(id);
                else menu_event(flat, id, event_id);
            }
            reply([&](DBusMessageIter* it) {
                container(it, DBUS_TYPE_ARRAY, "i", [&](DBusMessageIter* a) {
                    for (dbus_int32_t id : unknown) dbus_message_iter_append_basic(a, DBUS_TYPE_INT32, &id);
                });
            });
        } else if (member == "AboutToShow") {
            // The menu is complete in each layout sent, so no item needs an update before it is
            // shown; the id is not looked at.
            reply([](DBusMessageIter* it) {
                dbus_bool_t no = FALSE;
                dbus_message_iter_append_basic(it, DBUS_TYPE_BOOLEAN, &no);
            });
        } else if (member == "AboutToShowGroup") {
            // The ids matter only for the bound. The reply must still carry both arrays its
            // signature promises, the updates needed and the unknown ids, and both are empty.
            if (!read_ids(&in, kMaxIds)) return too_many(kMaxIds, "ids");
            reply([](DBusMessageIter* it) {
                container(it, DBUS_TYPE_ARRAY, "i", [](auto*) {});
                container(it, DBUS_TYPE_ARRAY, "i", [](auto*) {});
            });
        } else {
            // A name put into kMenuSignatures without a branch above would end here and stay
            // unanswered.
            return false;
        }
        return true;
    }

    DBusMessage* const call_;
    // Shown itself holds references, so the menu, icon and tooltip behind it must not change while
    // the answer is being built.
    const Shown& shown_;
    // Begins with a null reply, which stays unless a handler sets one.
    Answer out_;
};

}  // namespace

Answer answer_item_call(DBusMessage* call, const Shown& shown) { return Answering(call, shown).item(); }
Answer answer_menu_call(DBusMessage* call, const Shown& shown) { return Answering(call, shown).menu(); }

}  // namespace qm::tray_icon
