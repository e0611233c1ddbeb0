// Reading and writing the AT-SPI message shapes with libdbus: object references, event bodies,
// properties and the replies of the Accessible, Component and Action interfaces. Internal to
// this module.
#pragma once

#include <dbus/dbus.h>

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "core/geom/geom.hpp"
#include "platform/atspi/atspi.hpp"

namespace qm::atspi {

// An object reference: a bus name and an object path, "(so)".
struct Ref {
    std::string name;
    std::string path;
};

void append_ref(DBusMessageIter* it, const Ref& ref);
std::optional<Ref> read_ref(DBusMessageIter* it);

// The point (x, y) given in AT-SPI coordinates `coord` (0 screen, 1 window, 2 parent) in the
// window's coordinates, for a window at (origin_x, origin_y) and a node whose parent is `parent`.
// Computed in 64 bits and clamped to the 32-bit range: a client may ask about any point.
std::pair<int32_t, int32_t> point_in_window(int32_t x, int32_t y, uint32_t coord, int32_t origin_x, int32_t origin_y,
                                            const PxRect& parent);
// The rectangle `r` of window coordinates in AT-SPI coordinates `coord`, clamped likewise.
PxRect rect_in(const PxRect& r, uint32_t coord, int32_t origin_x, int32_t origin_y, const PxRect& parent);

// The state's AT-SPI event name ("focused", "checked" ...).
const char* state_name(State s);

// The body of an event signal, "siiva{sv}", with the value in the variant.
using EventValue = std::variant<Ref, int32_t, std::string>;
void append_event_body(DBusMessageIter* it, const char* detail, int32_t detail1, int32_t detail2, const EventValue& value);

// The properties of one object, answering org.freedesktop.DBus.Properties Get and GetAll.
class Props {
public:
    using Value = std::variant<std::string, int32_t, Ref>;
    void add(const char* iface, const char* name, Value v) { items_.push_back({iface, name, std::move(v)}); }
    DBusMessage* answer(DBusMessage* msg, std::string_view member) const;

private:
    struct Item {
        const char* iface;
        const char* name;
        Value value;
    };
    std::vector<Item> items_;
};

// Properties.Set (s interface, s name, v value) with an integer value: the name and the value.
std::optional<std::pair<std::string, int32_t>> read_set_int(DBusMessageIter* it);

DBusMessage* reply_ref(DBusMessage* msg, const Ref& ref);
DBusMessage* reply_refs(DBusMessage* msg, const std::vector<Ref>& refs);
DBusMessage* reply_int(DBusMessage* msg, int32_t v);
DBusMessage* reply_int16(DBusMessage* msg, int16_t v);
DBusMessage* reply_uint(DBusMessage* msg, uint32_t v);
DBusMessage* reply_bool(DBusMessage* msg, bool v);
DBusMessage* reply_double(DBusMessage* msg, double v);
DBusMessage* reply_string(DBusMessage* msg, const std::string& v);
DBusMessage* reply_strings(DBusMessage* msg, const std::vector<const char*>& v);
// GetState: the set as two 32-bit words.
DBusMessage* reply_states(DBusMessage* msg, StateSet states);
// GetRelationSet: one LABELLED_BY relation to `labelled_by` when it is not empty.
DBusMessage* reply_relations(DBusMessage* msg, const std::vector<Ref>& labelled_by);
DBusMessage* reply_attributes(DBusMessage* msg);
// An empty array of elements of `signature`.
DBusMessage* reply_empty_array(DBusMessage* msg, const char* signature);
DBusMessage* reply_rect(DBusMessage* msg, const PxRect& r);
DBusMessage* reply_pair(DBusMessage* msg, int32_t a, int32_t b);
// GetActions: (name, description, key binding) per action.
DBusMessage* reply_actions(DBusMessage* msg, const std::vector<std::tuple<std::string, std::string, std::string>>& actions);

}  // namespace qm::atspi
