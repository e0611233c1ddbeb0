// Session-bus calls with libdbus: a private connection per call, so calls on different threads
// share nothing and no connection outlives its question.
#include "platform/shell/session_bus.hpp"

#include <chrono>
#include <cmath>

#include "platform/dbus/dbus.hpp"

namespace qm::system::bus {
namespace {

// Reads a (ddd) colour from a variant, unwrapping nested variants (the old Read method wraps
// the value twice).
std::optional<std::array<uint8_t, 4>> colour_from(DBusMessageIter* it) {
    // Each pass moves the caller's own iterator one level inwards, so any depth of wrapping ends
    // at the first value that is not a variant.
    while (dbus_message_iter_get_arg_type(it) == DBUS_TYPE_VARIANT) {
        DBusMessageIter inner;
        dbus_message_iter_recurse(it, &inner);
        *it = inner;
    }
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_STRUCT) return std::nullopt;
    DBusMessageIter s;
    dbus_message_iter_recurse(it, &s);
    // Alpha is preset to opaque, because the portal sends only red, green and blue.
    std::array<uint8_t, 4> out{0, 0, 0, 255};
    for (int i = 0; i < 3; ++i) {
        // The type is checked before each read because libdbus writes as many bytes as the wire
        // type has, whatever the target is. A struct with fewer than three fields also stops here,
        // since the iterator then reports the invalid type.
        if (dbus_message_iter_get_arg_type(&s) != DBUS_TYPE_DOUBLE) return std::nullopt;
        double v;
        // The range test that follows is written as a negated "inside", so a NaN is refused as
        // well.
        dbus_message_iter_get_basic(&s, &v);
        // The portal reports an unset accent as values outside 0 to 1.
        if (!(v >= 0.0 && v <= 1.0)) return std::nullopt;
        // Rounds to the nearest step: 0.5 * 255 = 127.5 becomes 128. The range check keeps the
        // result within 0 to 255, so the narrowing loses nothing.
        out[std::size_t(i)] = uint8_t(std::lround(v * 255));
        dbus_message_iter_next(&s);
    }
    return out;
}

// Asks the portal for one setting (ReadOne, else the older Read); the reply or nothing.
std::optional<dbus::Message> read_setting(DBusConnection* c, const char* ns, const char* key, int timeout_ms) {
    for (const char* method : {"ReadOne", "Read"}) {
        dbus::Message m(dbus_message_new_method_call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                           "org.freedesktop.portal.Settings", method));
        if (!m) return std::nullopt;
        // A portal that is not running is not started for a question asked every few seconds.
        dbus_message_set_auto_start(m.get(), FALSE);
        // libdbus takes the address of each string pointer, not the pointer itself, and reads
        // arguments until DBUS_TYPE_INVALID.
        dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &ns, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID);
        // On failure the error's text is compared only at its start, so this depends on
        // `dbus::call` putting the D-Bus error name first.
        auto reply = dbus::call(c, m.get(), timeout_ms);
        if (reply) return std::move(*reply);
        // Only a portal too old for ReadOne is asked again; a missing key is missing for both.
        if (reply.error().to_string().rfind(DBUS_ERROR_UNKNOWN_METHOD, 0) != 0) break;
    }
    return std::nullopt;
}

// Widens signed integers to int64_t, and bytes and unsigned ones to uint64_t, so an INT32 of 5
// arrives as int64_t 5. The explicit casts choose the variant's alternative. Arrays, structs and
// other types give nothing.
std::optional<PortalValue> plain_from(DBusMessageIter* it) {
    while (dbus_message_iter_get_arg_type(it) == DBUS_TYPE_VARIANT) {
        DBusMessageIter inner;
        dbus_message_iter_recurse(it, &inner);
        *it = inner;
    }
    // A union: the read fills the member that belongs to the wire type, so each case must use that
    // same member.
    DBusBasicValue v;
    switch (dbus_message_iter_get_arg_type(it)) {
        case DBUS_TYPE_BOOLEAN: dbus_message_iter_get_basic(it, &v); return PortalValue(bool(v.bool_val));
        case DBUS_TYPE_BYTE: dbus_message_iter_get_basic(it, &v); return PortalValue(uint64_t(v.byt));
        case DBUS_TYPE_INT16: dbus_message_iter_get_basic(it, &v); return PortalValue(int64_t(v.i16));
        case DBUS_TYPE_UINT16: dbus_message_iter_get_basic(it, &v); return PortalValue(uint64_t(v.u16));
        case DBUS_TYPE_INT32: dbus_message_iter_get_basic(it, &v); return PortalValue(int64_t(v.i32));
        case DBUS_TYPE_UINT32: dbus_message_iter_get_basic(it, &v); return PortalValue(uint64_t(v.u32));
        case DBUS_TYPE_INT64: dbus_message_iter_get_basic(it, &v); return PortalValue(int64_t(v.i64));
        case DBUS_TYPE_UINT64: dbus_message_iter_get_basic(it, &v); return PortalValue(uint64_t(v.u64));
        case DBUS_TYPE_DOUBLE: dbus_message_iter_get_basic(it, &v); return PortalValue(v.dbl);
        // The string read points into the message, so it is copied to outlive the reply.
        case DBUS_TYPE_STRING: dbus_message_iter_get_basic(it, &v); return PortalValue(std::string(v.str));
        default: return std::nullopt;
    }
}

}  // namespace

Status show_items(const std::string& uri, int timeout_ms) {
    auto c = QM_TRY(dbus::session_bus());
    dbus::Message m(dbus_message_new_method_call("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                       "org.freedesktop.FileManager1", "ShowItems"));
    if (!m) return Error("out of memory");
    DBusMessageIter args, array;
    dbus_message_iter_init_append(m.get(), &args);
    // The append calls need the address of a `const char*`, hence the named variables for both
    // strings.
    const char* u = uri.c_str();
    const char* startup = "";
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &array);
    dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &u);
    // The array has to be closed before anything more is appended to `args`, its parent.
    dbus_message_iter_close_container(&args, &array);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &startup);
    // The reply carries nothing of interest; only an error, including a timeout, is passed on.
    QM_TRY(dbus::call(c.get(), m.get(), timeout_ms));
    return ok();
}

std::optional<std::array<uint8_t, 4>> portal_accent(int timeout_ms) {
    auto c = dbus::session_bus();
    if (!c) return std::nullopt;
    auto reply = read_setting(c->get(), "org.freedesktop.appearance", "accent-color", timeout_ms);
    DBusMessageIter it;
    // `reply` is tested first because the iterator is set up from it. dbus_message_iter_init
    // returns false for a reply without arguments, which also counts as no colour.
    if (!reply || !dbus_message_iter_init(reply->get(), &it)) return std::nullopt;
    return colour_from(&it);
}

// The result has one entry per key at the same index. Without a bus, or once time is up, the
// entries not yet read stay empty.
std::vector<std::optional<PortalValue>> portal_read(std::span<const PortalKey> keys, int timeout_ms) {
    std::vector<std::optional<PortalValue>> out(keys.size());
    auto c = dbus::session_bus();
    if (!c) return out;
    // One deadline is shared by the keys: with 1000 ms, if the first takes 300, the second is
    // given at most 700. The steady clock keeps changes of the wall clock out of it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Stopping here also keeps a negative rest away from libdbus, where -1 stands for its
        // default timeout. Less than a whole millisecond is cut to 0 and ends the loop too.
        if (left.count() <= 0) break;
        auto reply = read_setting(c->get(), keys[i].ns, keys[i].key, int(left.count()));
        DBusMessageIter it;
        if (reply && dbus_message_iter_init(reply->get(), &it)) out[i] = plain_from(&it);
    }
    return out;
}

}  // namespace qm::system::bus
