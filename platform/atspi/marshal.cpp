// AT-SPI message shapes over libdbus.
#include "platform/atspi/marshal.hpp"

#include <algorithm>
#include <limits>

#include <atspi/atspi-constants.h>

namespace qm::atspi {

namespace {
// Builds and reads D-Bus message bodies for the rest of the module and converts between window,
// screen and parent coordinates. Each reply builder makes a method return for the request, opens
// its containers with the exact element signature, appends the values in wire order and closes
// inner containers before outer ones. Object references pass through one writer, so a lone
// reference, a list, a relation target and a variant have the same shape. The readers check the
// type of each argument before fetching it and yield nullopt on a mismatch. No state is kept
// between calls, and the caller owns the message it gets back.
int32_t clamp32(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}
}  // namespace

// Inverse of rect_in for a point. With the window at (100, 50), screen point (150, 90) becomes
// (50, 40); with a parent at (20, 10), parent point (5, 5) becomes (25, 15). Any `coord` other
// than 0 and 2 is taken as window coordinates and returned unchanged.
std::pair<int32_t, int32_t> point_in_window(int32_t x, int32_t y, uint32_t coord, int32_t origin_x, int32_t origin_y,
                                            const PxRect& parent) {
    // One operand is widened before the subtraction, so the arithmetic runs in 64 bits. A point at
    // the 32-bit minimum with a positive origin then clamps to that minimum instead of
    // overflowing.
    if (coord == 0) return {clamp32(int64_t(x) - origin_x), clamp32(int64_t(y) - origin_y)};
    if (coord == 2) return {clamp32(int64_t(x) + parent.x), clamp32(int64_t(y) + parent.y)};
    return {x, y};
}

// Only the position moves between coordinate systems; width and height are copied as they are.
// With the window at (100, 50), a rectangle at (50, 40) is reported at (150, 90) on the screen,
// which point_in_window turns back into (50, 40). An unknown `coord` gives the window rectangle.
PxRect rect_in(const PxRect& r, uint32_t coord, int32_t origin_x, int32_t origin_y, const PxRect& parent) {
    PxRect out = r;
    if (coord == 0) {  // screen
        out.x = clamp32(int64_t(r.x) + origin_x);
        out.y = clamp32(int64_t(r.y) + origin_y);
    } else if (coord == 2) {  // parent
        out.x = clamp32(int64_t(r.x) - parent.x);
        out.y = clamp32(int64_t(r.y) - parent.y);
    }
    return out;
}

// Our numbers are AT-SPI's.
static_assert(uint32_t(Role::Frame) == ATSPI_ROLE_FRAME && uint32_t(Role::PushButton) == ATSPI_ROLE_PUSH_BUTTON &&
              uint32_t(Role::ToggleButton) == ATSPI_ROLE_TOGGLE_BUTTON && uint32_t(Role::RadioButton) == ATSPI_ROLE_RADIO_BUTTON &&
              uint32_t(Role::PageTab) == ATSPI_ROLE_PAGE_TAB && uint32_t(Role::ListItem) == ATSPI_ROLE_LIST_ITEM &&
              uint32_t(Role::Link) == ATSPI_ROLE_LINK && uint32_t(Role::Image) == ATSPI_ROLE_IMAGE &&
              uint32_t(Role::Label) == ATSPI_ROLE_LABEL && uint32_t(Role::Application) == ATSPI_ROLE_APPLICATION &&
              uint32_t(Role::CheckBox) == ATSPI_ROLE_CHECK_BOX && uint32_t(Role::Slider) == ATSPI_ROLE_SLIDER &&
              uint32_t(Role::Entry) == ATSPI_ROLE_ENTRY && uint32_t(Role::ComboBox) == ATSPI_ROLE_COMBO_BOX &&
              uint32_t(Role::MenuItem) == ATSPI_ROLE_MENU_ITEM && uint32_t(Role::ProgressBar) == ATSPI_ROLE_PROGRESS_BAR &&
              uint32_t(Role::Panel) == ATSPI_ROLE_PANEL && uint32_t(Role::StatusBar) == ATSPI_ROLE_STATUS_BAR &&
              uint32_t(Role::Unknown) == ATSPI_ROLE_UNKNOWN);
// State numbers reach clients untranslated through reply_states, so a differing value would
// announce the wrong state. These checks turn such a mismatch into a build error; a state added to
// the enum needs its line here and its name in state_name.
static_assert(uint32_t(State::Active) == ATSPI_STATE_ACTIVE && uint32_t(State::Checked) == ATSPI_STATE_CHECKED &&
              uint32_t(State::Enabled) == ATSPI_STATE_ENABLED && uint32_t(State::Focusable) == ATSPI_STATE_FOCUSABLE &&
              uint32_t(State::Focused) == ATSPI_STATE_FOCUSED && uint32_t(State::Selectable) == ATSPI_STATE_SELECTABLE &&
              uint32_t(State::Selected) == ATSPI_STATE_SELECTED && uint32_t(State::Sensitive) == ATSPI_STATE_SENSITIVE &&
              uint32_t(State::Showing) == ATSPI_STATE_SHOWING && uint32_t(State::Visible) == ATSPI_STATE_VISIBLE &&
              uint32_t(State::Checkable) == ATSPI_STATE_CHECKABLE);

// Appends one (so) struct at the iterator, which may be the message itself, an array or a variant.
// The path has to be a valid object path, because libdbus checks the argument for that type.
void append_ref(DBusMessageIter* it, const Ref& ref) {
    DBusMessageIter s;
    dbus_message_iter_open_container(it, DBUS_TYPE_STRUCT, nullptr, &s);
    // libdbus takes the address of the value, which for strings means the address of a char
    // pointer, hence the two locals. The bytes are copied into the message on append, so `ref`
    // need not outlive it.
    const char* name = ref.name.c_str();
    const char* path = ref.path.c_str();
    dbus_message_iter_append_basic(&s, DBUS_TYPE_STRING, &name);
    dbus_message_iter_append_basic(&s, DBUS_TYPE_OBJECT_PATH, &path);
    dbus_message_iter_close_container(it, &s);
}

// Leaves `it` on the struct: only the inner iterator moves, so a caller that reads further
// arguments must advance by itself. Anything other than a struct that starts with a string and an
// object path gives nullopt.
std::optional<Ref> read_ref(DBusMessageIter* it) {
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_STRUCT) return std::nullopt;
    DBusMessageIter s;
    dbus_message_iter_recurse(it, &s);
    if (dbus_message_iter_get_arg_type(&s) != DBUS_TYPE_STRING) return std::nullopt;
    const char* name = nullptr;
    dbus_message_iter_get_basic(&s, &name);
    dbus_message_iter_next(&s);
    if (dbus_message_iter_get_arg_type(&s) != DBUS_TYPE_OBJECT_PATH) return std::nullopt;
    const char* path = nullptr;
    dbus_message_iter_get_basic(&s, &path);
    // The fetched pointers refer to memory of the message; building the Ref copies both strings,
    // so the result stays valid after the message is released.
    return Ref{name, path};
}

const char* state_name(State s) {
    switch (s) {
        case State::Active: return "active";
        case State::Checked: return "checked";
        case State::Enabled: return "enabled";
        case State::Focusable: return "focusable";
        case State::Focused: return "focused";
        case State::Selectable: return "selectable";
        case State::Selected: return "selected";
        case State::Sensitive: return "sensitive";
        case State::Showing: return "showing";
        case State::Visible: return "visible";
        case State::Checkable: return "checkable";
    }
    // Reached only for a value without a case above; the caller gets an empty string, not null.
    return "";
}

namespace {
// The signature given when the variant is opened must match what is appended inside it, so each
// alternative of Value has its own branch. A new alternative would land in the last branch, where
// std::get throws for anything but a Ref.
void append_variant(DBusMessageIter* it, const Props::Value& v) {
    DBusMessageIter var;
    if (auto s = std::get_if<std::string>(&v)) {
        dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "s", &var);
        const char* c = s->c_str();
        dbus_message_iter_append_basic(&var, DBUS_TYPE_STRING, &c);
    } else if (auto i = std::get_if<int32_t>(&v)) {
        dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "i", &var);
        // get_if already yields a pointer to the integer, which is the form libdbus wants, so no
        // local copy is needed.
        dbus_message_iter_append_basic(&var, DBUS_TYPE_INT32, i);
    } else {
        dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "(so)", &var);
        append_ref(&var, std::get<Ref>(v));
    }
    dbus_message_iter_close_container(it, &var);
}

// Common part of the single-value replies. `value` follows the libdbus convention: it points to an
// object of exactly the width that `type` implies, and for strings to a char pointer. A pointer to
// a narrower object would make libdbus read past it.
DBusMessage* reply_with(DBusMessage* msg, int type, const void* value) {
    DBusMessage* r = dbus_message_new_method_return(msg);
    DBusMessageIter it;
    dbus_message_iter_init_append(r, &it);
    dbus_message_iter_append_basic(&it, type, value);
    return r;
}
}  // namespace

// The order of the appends forms the signature that listeners expect, so it must not change.
// `detail` has to be a valid string, not null.
void append_event_body(DBusMessageIter* it, const char* detail, int32_t detail1, int32_t detail2, const EventValue& value) {
    dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &detail);
    dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &detail1);
    dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &detail2);
    // EventValue and Props::Value hold the same three types in a different order, so one variant
    // can't be passed as the other. The visit rebuilds the active alternative as a Props::Value
    // for append_variant.
    std::visit([&](const auto& v) { append_variant(it, Props::Value(v)); }, value);
    DBusMessageIter dict;
    // The dictionary carries no entries, but opening and closing it still adds a{sv} to the
    // signature; without it the body would be one argument short.
    dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "{sv}", &dict);
    dbus_message_iter_close_container(it, &dict);
}

// Handles Get and GetAll only. Any other member, Set included, returns nullptr so that the caller
// can choose the answer. Malformed arguments are answered with an error reply.
DBusMessage* Props::answer(DBusMessage* msg, std::string_view member) const {
    const char* iface = nullptr;
    const char* name = nullptr;
    if (member == "Get") {
        if (!dbus_message_get_args(msg, nullptr, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID))
            return dbus_message_new_error(msg, DBUS_ERROR_INVALID_ARGS, "expected (ss)");
        // Items are tried in the order they were added and the first match wins. An empty
        // interface name in the request matches every interface, so the property name alone
        // decides then.
        for (const Item& i : items_)
            if ((!*iface || std::string_view(iface) == i.iface) && std::string_view(name) == i.name) {
                DBusMessage* r = dbus_message_new_method_return(msg);
                DBusMessageIter it;
                dbus_message_iter_init_append(r, &it);
                append_variant(&it, i.value);
                return r;
            }
        return dbus_message_new_error(msg, DBUS_ERROR_UNKNOWN_PROPERTY, "no such property");
    }
    if (member == "GetAll") {
        if (!dbus_message_get_args(msg, nullptr, DBUS_TYPE_STRING, &iface, DBUS_TYPE_INVALID))
            return dbus_message_new_error(msg, DBUS_ERROR_INVALID_ARGS, "expected (s)");
        DBusMessage* r = dbus_message_new_method_return(msg);
        DBusMessageIter it, dict;
        dbus_message_iter_init_append(r, &it);
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
        for (const Item& i : items_) {
            // The same interface filter as in Get, but an interface without properties here yields
            // an empty dictionary and not an error.
            if (*iface && std::string_view(iface) != i.iface) continue;
            DBusMessageIter entry;
            dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
            // `i.name` is itself a char pointer, so its address can be passed directly. The key
            // must come before the variant, as a dictionary entry is a key followed by its value.
            dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &i.name);
            append_variant(&entry, i.value);
            dbus_message_iter_close_container(&dict, &entry);
        }
        dbus_message_iter_close_container(&it, &dict);
        return r;
    }
    return nullptr;
}

// Steps through the arguments one at a time and stops at the first wrong type. The interface must
// be present as a string but is not part of the result. A request to set "Id" to a variant holding
// int32 7 gives {"Id", 7}; the same number sent as uint32 gives nullopt.
std::optional<std::pair<std::string, int32_t>> read_set_int(DBusMessageIter* it) {
    const char* iface = nullptr;
    const char* name = nullptr;
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_STRING) return std::nullopt;
    dbus_message_iter_get_basic(it, &iface);
    dbus_message_iter_next(it);
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_STRING) return std::nullopt;
    dbus_message_iter_get_basic(it, &name);
    dbus_message_iter_next(it);
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_VARIANT) return std::nullopt;
    DBusMessageIter var;
    dbus_message_iter_recurse(it, &var);
    if (dbus_message_iter_get_arg_type(&var) != DBUS_TYPE_INT32) return std::nullopt;
    int32_t v = 0;
    dbus_message_iter_get_basic(&var, &v);
    // The name is copied out because the fetched pointer belongs to the message.
    return std::pair{std::string(name), v};
}

DBusMessage* reply_ref(DBusMessage* msg, const Ref& ref) {
    DBusMessage* r = dbus_message_new_method_return(msg);
    DBusMessageIter it;
    dbus_message_iter_init_append(r, &it);
    append_ref(&it, ref);
    return r;
}

DBusMessage* reply_refs(DBusMessage* msg, const std::vector<Ref>& refs) {
    DBusMessage* r = dbus_message_new_method_return(msg);
    DBusMessageIter it, arr;
    dbus_message_iter_init_append(r, &it);
    // The element signature is given up front, so an empty list still goes out as a well-typed
    // a(so).
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "(so)", &arr);
    for (const Ref& ref : refs) append_ref(&arr, ref);
    dbus_message_iter_close_container(&it, &arr);
    return r;
}

DBusMessage* reply_int(DBusMessage* msg, int32_t v) { return reply_with(msg, DBUS_TYPE_INT32, &v); }
DBusMessage* reply_int16(DBusMessage* msg, int16_t v) { return reply_with(msg, DBUS_TYPE_INT16, &v); }
DBusMessage* reply_uint(DBusMessage* msg, uint32_t v) { return reply_with(msg, DBUS_TYPE_UINT32, &v); }
DBusMessage* reply_bool(DBusMessage* msg, bool v) {
    // D-Bus booleans are 32 bits wide in libdbus while a C++ bool is usually one byte, so the
    // value is widened before its address is passed on.
    const dbus_bool_t b = v;
    return reply_with(msg, DBUS_TYPE_BOOLEAN, &b);
}
DBusMessage* reply_double(DBusMessage* msg, double v) { return reply_with(msg, DBUS_TYPE_DOUBLE, &v); }
DBusMessage* reply_string(DBusMessage* msg, const std::string& v) {
    // reply_with needs the address of a char pointer, not of the std::string. Text after an
    // embedded null byte would not be sent.
    const char* c = v.c_str();
    return reply_with(msg, DBUS_TYPE_STRING, &c);
}

DBusMessage* reply_strings(DBusMessage* msg, const std::vector<const char*>& v) {
    DBusMessage* r = dbus_message_new_method_return(msg);
    DBusMessageIter it, arr;
    dbus_message_iter_init_append(r, &it);
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &arr);
    // Each element must be a non-null, null-terminated string; the loop variable supplies the
    // address that libdbus asks for.
    for (const char* s : v) dbus_message_iter_append_basic(&arr, DBUS_TYPE_STRING, &s);
    dbus_message_iter_close_container(&it, &arr);
    return r;
}

DBusMessage* reply_states(DBusMessage* msg, StateSet states) {
    DBusMessage* r = dbus_message_new_method_return(msg);
    DBusMessageIter it, arr;
    dbus_message_iter_init_append(r, &it);
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "u", &arr);
    // The low half goes first, since clients find a state by its number across both words. Bit 3
    // stays bit 3 of the first word, and bit 35 becomes bit 3 of the second.
    const uint32_t words[2] = {uint32_t(states.bits), uint32_t(states.bits >> 32)};
    for (const uint32_t& w : words) dbus_message_iter_append_basic(&arr, DBUS_TYPE_UINT32, &w);
    dbus_message_iter_close_container(&it, &arr);
    return r;
}

DBusMessage* reply_relations(DBusMessage* msg, const std::vector<Ref>& labelled_by) {
    DBusMessage* r = dbus_message_new_method_return(msg);
    DBusMessageIter it, arr;
    dbus_message_iter_init_append(r, &it);
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "(ua(so))", &arr);
    // Without labels the outer array stays empty, which says that there are no relations; a
    // relation without targets is never sent.
    if (!labelled_by.empty()) {
        DBusMessageIter rel, targets;
        dbus_message_iter_open_container(&arr, DBUS_TYPE_STRUCT, nullptr, &rel);
        const uint32_t type = ATSPI_RELATION_LABELLED_BY;
        dbus_message_iter_append_basic(&rel, DBUS_TYPE_UINT32, &type);
        dbus_message_iter_open_container(&rel, DBUS_TYPE_ARRAY, "(so)", &targets);
        for (const Ref& t : labelled_by) append_ref(&targets, t);
        // Containers close in the reverse order of opening: targets, then the relation struct,
        // then the outer array. libdbus requires a nested container to be closed before its parent
        // is used again.
        dbus_message_iter_close_container(&rel, &targets);
        dbus_message_iter_close_container(&arr, &rel);
    }
    dbus_message_iter_close_container(&it, &arr);
    return r;
}

// `signature` describes one element, without the leading "a": passing "{ss}" sends a{ss}. It must
// be a single complete type.
DBusMessage* reply_empty_array(DBusMessage* msg, const char* signature) {
    DBusMessage* r = dbus_message_new_method_return(msg);
    DBusMessageIter it, arr;
    dbus_message_iter_init_append(r, &it);
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, signature, &arr);
    dbus_message_iter_close_container(&it, &arr);
    return r;
}

DBusMessage* reply_attributes(DBusMessage* msg) { return reply_empty_array(msg, "{ss}"); }

DBusMessage* reply_rect(DBusMessage* msg, const PxRect& rect) {
    DBusMessage* r = dbus_message_new_method_return(msg);
    DBusMessageIter it, s;
    dbus_message_iter_init_append(r, &it);
    dbus_message_iter_open_container(&it, DBUS_TYPE_STRUCT, nullptr, &s);
    // The order x, y, width, height is the wire order. The four values go inside one struct,
    // (iiii), unlike reply_pair, which sends its numbers as separate arguments.
    for (const int32_t* v : {&rect.x, &rect.y, &rect.w, &rect.h}) dbus_message_iter_append_basic(&s, DBUS_TYPE_INT32, v);
    dbus_message_iter_close_container(&it, &s);
    return r;
}

// Sends two top-level int32 arguments, signature "ii", with no struct around them; used for both
// positions and sizes.
DBusMessage* reply_pair(DBusMessage* msg, int32_t a, int32_t b) {
    DBusMessage* r = dbus_message_new_method_return(msg);
    DBusMessageIter it;
    dbus_message_iter_init_append(r, &it);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &a);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &b);
    return r;
}

DBusMessage* reply_actions(DBusMessage* msg, const std::vector<std::tuple<std::string, std::string, std::string>>& actions) {
    DBusMessage* r = dbus_message_new_method_return(msg);
    DBusMessageIter it, arr;
    dbus_message_iter_init_append(r, &it);
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "(sss)", &arr);
    // One (sss) struct per action, its strings in tuple order. The position in the array is the
    // action's index for clients.
    for (const auto& [a, b, c] : actions) {
        DBusMessageIter s;
        dbus_message_iter_open_container(&arr, DBUS_TYPE_STRUCT, nullptr, &s);
        for (const std::string* v : {&a, &b, &c}) {
            const char* p = v->c_str();
            dbus_message_iter_append_basic(&s, DBUS_TYPE_STRING, &p);
        }
        dbus_message_iter_close_container(&arr, &s);
    }
    dbus_message_iter_close_container(&it, &arr);
    return r;
}

}  // namespace qm::atspi
