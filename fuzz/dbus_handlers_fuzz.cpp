// The session-bus and accessibility-bus handlers on any call a client can send: the tray item,
// its menu and the AT-SPI requests, each fed decoded messages. Half the inputs are whole
// marshalled messages (as the bus would hand them over); the other half pick an object, a
// method and typed arguments from the bytes, so every method is reached with arguments of the
// right and the wrong types. Every answer must be a message the bus would carry, well below its
// limits, and a method call always gets one.
#include <dbus/dbus.h>

#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz.hpp"
#include "platform/atspi/requests.hpp"
#include "platform/tray/sni_answers.hpp"

namespace {

using namespace qm;

// Reads the input front to back; zeros once it runs out.
struct Bytes {
    // The unread rest of the input, not owned. The two fields move together, and `call_from` also
    // hands them whole to the message decoder.
    const uint8_t* p;
    std::size_t n;
    uint8_t byte() {
        // Zeros after the end let a short input still build a complete call: each later choice
        // simply takes its zero branch.
        if (!n) return 0;
        --n;
        return *p++;
    }
    uint32_t u32() {
        uint32_t v = 0;
        // The first byte read ends up highest: 1, 2, 3, 4 gives 0x01020304.
        for (int i = 0; i < 4; ++i) v = v << 8 | byte();
        return v;
    }
    std::string text() {
        std::string s;
        // At most 23 characters, fewer if the input ends. The mapping yields codes 32 to 126 (65
        // becomes 97, the letter a), so the text is valid UTF-8 without NUL bytes, as libdbus
        // demands of string arguments.
        for (uint8_t len = byte() % 24; len-- && n;) s += char(byte() % 95 + 32);
        return s;
    }
};

// Each row is an object path, an interface and a method. The hexadecimal numbers in the accessible
// paths repeat the window and node ids set in `application()`, so the two must be changed
// together.
constexpr const char* kTargets[][3] = {
    {"/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate"},
    {"/StatusNotifierItem", "org.kde.StatusNotifierItem", "SecondaryActivate"},
    {"/StatusNotifierItem", "org.kde.StatusNotifierItem", "Scroll"},
    {"/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get"},
    {"/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll"},
    {"/StatusNotifierItem", "org.freedesktop.DBus.Introspectable", "Introspect"},
    {"/MenuBar", "com.canonical.dbusmenu", "GetLayout"},
    {"/MenuBar", "com.canonical.dbusmenu", "GetGroupProperties"},
    {"/MenuBar", "com.canonical.dbusmenu", "GetProperty"},
    {"/MenuBar", "com.canonical.dbusmenu", "Event"},
    {"/MenuBar", "com.canonical.dbusmenu", "EventGroup"},
    {"/MenuBar", "com.canonical.dbusmenu", "AboutToShow"},
    {"/MenuBar", "com.canonical.dbusmenu", "AboutToShowGroup"},
    {"/MenuBar", "org.freedesktop.DBus.Properties", "Get"},
    {"/org/a11y/atspi/accessible/root", "org.a11y.atspi.Accessible", "GetChildAtIndex"},
    {"/org/a11y/atspi/accessible/root", "org.freedesktop.DBus.Properties", "Set"},
    {"/org/a11y/atspi/accessible/root", "org.freedesktop.DBus.Properties", "GetAll"},
    {"/org/a11y/atspi/accessible/w0000000000000010", "org.a11y.atspi.Accessible", "GetChildren"},
    {"/org/a11y/atspi/accessible/w0000000000000010", "org.a11y.atspi.Component", "GetExtents"},
    {"/org/a11y/atspi/accessible/w0000000000000010_0000000000000011", "org.a11y.atspi.Component",
     "GetAccessibleAtPoint"},
    {"/org/a11y/atspi/accessible/w0000000000000010_0000000000000012", "org.a11y.atspi.Component", "Contains"},
    {"/org/a11y/atspi/accessible/w0000000000000010_0000000000000012", "org.a11y.atspi.Action", "DoAction"},
    {"/org/a11y/atspi/accessible/w0000000000000010_0000000000000011", "org.a11y.atspi.Accessible",
     "GetRelationSet"},
    {"/org/a11y/atspi/accessible/w0000000000000010_0000000000000012", "org.freedesktop.DBus.Properties", "Get"},
    {"/org/a11y/atspi/cache", "org.a11y.atspi.Cache", "GetItems"},
};

// Arguments of any of the types the methods take, in an order the bytes choose.
void append_args(DBusMessage* m, Bytes& in) {
    DBusMessageIter it;
    // Appending starts after the arguments already present; here the call is new and has none.
    dbus_message_iter_init_append(m, &it);
    // Zero to four arguments. The decrement may wrap the counter, but only as the loop ends. Once
    // the input is used up, the arguments still due are all 32-bit zeros.
    for (uint8_t count = in.byte() % 5; count--;) {
        switch (in.byte() % 7) {
            case 0: {
                dbus_int32_t v = dbus_int32_t(in.u32());
                dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &v);
                break;
            }
            case 1: {
                dbus_uint32_t v = in.u32();
                dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &v);
                break;
            }
            case 2: {
                const std::string s = in.text();
                // libdbus takes the address of the value, which for a string is the address of a
                // pointer. The characters are copied into the message, so `s` may go out of scope
                // afterwards.
                const char* p = s.c_str();
                dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &p);
                break;
            }
            case 3: {  // ai, with repeats
                // Up to 255 * 9 = 2295 ids from only a few input bytes plus one per id.
                std::vector<dbus_int32_t> ids(in.byte() * 9u);
                // Only twelve values are possible, -1 to 10, so any longer list must repeat some.
                // This puts load on the bound on reported ids checked in the entry point.
                for (auto& id : ids) id = dbus_int32_t(in.byte() % 12) - 1;
                DBusMessageIter a;
                dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "i", &a);
                const dbus_int32_t* data = ids.data();
                // The fixed-array call wants the address of the data pointer, and the element
                // count, not a byte count.
                dbus_message_iter_append_fixed_array(&a, DBUS_TYPE_INT32, &data, int(ids.size()));
                dbus_message_iter_close_container(&it, &a);
                break;
            }
            case 4: {  // as
                DBusMessageIter a;
                // The contained signature must match what is appended inside; each open container
                // is closed before its parent is used again.
                dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &a);
                for (uint8_t k = in.byte() % 80; k--;) {
                    // An even byte picks the fixed word, which costs no further input, so the list
                    // keeps its length even after the input ends.
                    const std::string s = in.byte() % 2 ? in.text() : "label";
                    const char* p = s.c_str();
                    dbus_message_iter_append_basic(&a, DBUS_TYPE_STRING, &p);
                }
                dbus_message_iter_close_container(&it, &a);
                break;
            }
            case 5: {  // v holding an int
                DBusMessageIter v;
                // A variant holds exactly one value, of the type named when it is opened.
                dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "i", &v);
                dbus_int32_t x = dbus_int32_t(in.u32());
                dbus_message_iter_append_basic(&v, DBUS_TYPE_INT32, &x);
                dbus_message_iter_close_container(&it, &v);
                break;
            }
            // With the remainder by 7, only 6 arrives here.
            default: {  // a(isvu): menu events
                DBusMessageIter a;
                dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "(isvu)", &a);
                for (uint8_t k = in.byte() % 6; k--;) {
                    DBusMessageIter s, v;
                    // A struct is opened without a signature, because libdbus takes it from the
                    // members; they must then follow in the order i, s, v, u declared for the
                    // array.
                    dbus_message_iter_open_container(&a, DBUS_TYPE_STRUCT, nullptr, &s);
                    dbus_int32_t id = dbus_int32_t(in.byte() % 12) - 1;
                    dbus_message_iter_append_basic(&s, DBUS_TYPE_INT32, &id);
                    // Gives the handler both a click and an event of another kind, so the list of
                    // clicked ids is tested against a mixture.
                    const char* ev = in.byte() % 2 ? "clicked" : "hovered";
                    dbus_message_iter_append_basic(&s, DBUS_TYPE_STRING, &ev);
                    dbus_message_iter_open_container(&s, DBUS_TYPE_VARIANT, "s", &v);
                    const char* empty = "";
                    dbus_message_iter_append_basic(&v, DBUS_TYPE_STRING, &empty);
                    // The variant has to be closed before the timestamp, which belongs to the
                    // struct around it.
                    dbus_message_iter_close_container(&s, &v);
                    dbus_uint32_t t = in.u32();
                    dbus_message_iter_append_basic(&s, DBUS_TYPE_UINT32, &t);
                    dbus_message_iter_close_container(&a, &s);
                }
                dbus_message_iter_close_container(&it, &a);
            }
        }
    }
}

// The first byte chooses the path: even decodes the rest as a marshalled message, odd builds a
// call from the table. The result is empty when decoding fails, and the entry point then stops.
dbus::Message call_from(Bytes& in) {
    if (in.byte() % 2 == 0) {
        DBusError err;
        dbus_error_init(&err);
        // Null for malformed or incomplete bytes. A decoded message can be of any type, including
        // a signal or a reply, which is why the entry point asks for the type.
        DBusMessage* m = dbus_message_demarshal(reinterpret_cast<const char*>(in.p), int(in.n), &err);
        dbus_error_free(&err);
        // The bus never delivers a call without a serial.
        if (m && dbus_message_get_serial(m) == 0) {
            dbus_message_unref(m);
            m = nullptr;
        }
        return dbus::Message(m);
    }
    const auto& t = kTargets[in.byte() % std::size(kTargets)];
    // One value in eight leaves out the interface, which D-Bus permits for method calls, so the
    // handlers must also cope with a bare method name.
    dbus::Message m(dbus_message_new_method_call(":1.1", t[0], in.byte() % 8 ? t[1] : nullptr, t[2]));
    // Gives 1 to 256, because zero is not a valid serial. `check_reply` later compares the answer
    // with this number.
    dbus_message_set_serial(m.get(), 1 + in.byte());
    append_args(m.get(), in);
    return m;
}

// An answer is a message the bus carries: it marshals, and it stays far below the bus's limits.
void check_reply(DBusMessage* call, const dbus::Message& reply) {
    // Whether an answer was due is decided by the caller; here only an existing one is examined.
    if (!reply) return;
    dbus_message_set_serial(reply.get(), 1);  // as the connection numbers it when it sends it
    char* bytes = nullptr;
    int len = 0;
    // On success libdbus allocates the buffer, which is released with `dbus_free` below.
    fuzz::check(dbus_message_marshal(reply.get(), &bytes, &len), "the answer marshals");
    fuzz::check(len < (1 << 20), "the answer stays under a megabyte");
    DBusError err;
    dbus_error_init(&err);
    // Decoding the marshalled bytes again runs them through the library's own validation, so an
    // answer that can be written but not read is caught.
    DBusMessage* back = dbus_message_demarshal(bytes, len, &err);
    fuzz::check(back != nullptr, "the answer reads back");
    dbus_message_unref(back);
    dbus_error_free(&err);
    dbus_free(bytes);
    // The reply serial is how a client matches an answer to its call, so it must equal the serial
    // of the call.
    fuzz::check(dbus_message_get_reply_serial(reply.get()) == dbus_message_get_serial(call), "the answer is to the call");
}

// The handlers do nothing, so a request for an action is carried through without an effect outside
// the process.
struct Clicks : atspi::ActionHandler {
    void do_action(const atspi::ActionRequest&) override {}
};
struct Activation : atspi::ActivationHandler {
    void activate() override {}
};

atspi::Application& application() {
    // Built on the first use and shared by all later inputs, which therefore meet the same
    // application object.
    static atspi::Application app = [] {
        atspi::Application a;
        a.app_name = "fuzz";
        a.bus_name = ":1.2";
        a.desktop = {"org.a11y.atspi.Registry", atspi::kRootPath};
        auto adapter = std::make_shared<atspi::Adapter>(0x10, 0x400001, "Window", true, std::make_shared<Clicks>(),
                                                        std::make_shared<Activation>());
        adapter->touch();
        adapter->update_if_active([] {
            atspi::Tree t;
            // Close to both ends of the 32-bit range: only 647 below the highest value here.
            // Adding the button's 2147483600 gives 4294966600, which a 32-bit sum cannot hold.
            t.origin_x = 2147483000;
            t.origin_y = -2147483000;
            atspi::Node frame;
            frame.id = 0x10;
            frame.role = atspi::Role::Frame;
            frame.rect = {0, 0, 640, 480};
            atspi::Node panel;
            panel.id = 0x11;
            panel.parent = 0x10;
            panel.rect = {-10, -10, 2147483647, 200};
            // 0x12 is the button, while 0x99 belongs to no node, so a request for relations meets
            // a label that does not exist.
            panel.labelled_by = {0x12, 0x99};
            atspi::Node button;
            button.id = 0x12;
            button.parent = 0x11;
            button.name = "Close";
            button.rect = {2147483600, 10, 100, 30};
            button.clickable = true;
            t.nodes = {frame, panel, button};
            return t;
        });
        a.windows.push_back(std::move(adapter));
        return a;
    }();
    return app;
}

const std::vector<tray_icon::MenuItem>& menu() {
    using tray_icon::MenuItem;
    // Covers an entry with a shortcut, a disabled entry, a separator and a submenu, which itself
    // holds an entry and a separator.
    static const std::vector<MenuItem> m = [] {
        MenuItem region{.id = "region", .label = "&Region", .shortcut = "Ctrl+Shift+X"};
        MenuItem off{.id = "off", .label = "Off", .enabled = false};
        MenuItem sep{.kind = MenuItem::Kind::Separator};
        MenuItem sub{.kind = MenuItem::Kind::Submenu, .label = "More"};
        sub.children = {MenuItem{.id = "quit", .label = "Quit"}, sep};
        return std::vector<MenuItem>{region, off, sep, sub};
    }();
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Bytes in{data, size};
    const dbus::Message call = call_from(in);
    // Bytes that do not decode to a usable message end the run here, before any handler sees them.
    if (!call) return 0;
    const bool method_call = dbus_message_get_type(call.get()) == DBUS_MESSAGE_TYPE_METHOD_CALL;

    // The picture is 2 by 2 with four bytes per pixel, hence 16 bytes.
    static const tray_icon::Icon icon{.name = "quillmark", .images = {{.size = 2, .rgba = std::vector<uint8_t>(16, 0x80)}}};
    static const std::string tooltip = "Quillmark";
    const tray_icon::Shown shown{menu(), icon, tooltip, 7};
    // Both tray handlers get the same call whatever object it names, so each is also tried with
    // calls meant for another object.
    for (auto* answer : {tray_icon::answer_item_call, tray_icon::answer_menu_call}) {
        const tray_icon::Answer a = answer(call.get(), shown);
        check_reply(call.get(), a.reply);
        // Looser than the accessibility check below: a tray handler may leave a method call
        // without an answer, but must not answer anything else.
        fuzz::check(method_call || !a.reply, "only a method call is answered");
        fuzz::check(a.clicked.size() <= tray_icon::kMaxIds, "events are bounded");
    }
    const dbus::Message reply = atspi::answer_request(call.get(), application());
    check_reply(call.get(), reply);
    // Equality checks both directions: a method call without an answer fails, and so does an
    // answer to a signal or a reply.
    fuzz::check(method_call == bool(reply), "every method call is answered, nothing else");
    return 0;
}
