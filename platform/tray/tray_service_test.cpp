// The tray icon against a real session bus with Debian's StatusNotifierWatcher: the watcher
// lists the item, the menu reads back in order over dbusmenu, activations and menu events come
// out as pointer and menu events, and the icon and menu changes reach the bus.
#include <gtest/gtest.h>

#include <dbus/dbus.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/session/test_bus.hpp"
#include "platform/tray/tray.hpp"

namespace qm::tray_icon {
namespace {

using namespace std::chrono_literals;

// A client of the private bus that makes the calls a tray host makes.
class Client {
public:
    // Runs the real tray icon against a private session bus and plays the tray host from outside.
    // Client wraps blocking libdbus calls; the TrayService fixture owns the bus, one client and,
    // where a test starts it, a watcher process, and turns replies into plain values to compare.
    // The icon lives in the test process but talks over its own connection, so effects that travel
    // through the bus are awaited by polling with a limit. The TrayLogic tests at the end need no
    // bus and use made-up times and texts.
    explicit Client(const std::string& address) {
        conn_ = dbus_connection_open_private(address.c_str(), nullptr);
        if (conn_) dbus_bus_register(conn_, nullptr);
    }
    ~Client() {
        if (conn_) {
            // A private connection must be closed before its last reference is dropped; libdbus
            // does not do it by itself.
            dbus_connection_close(conn_);
            dbus_connection_unref(conn_);
        }
    }
    bool ok() const { return conn_ != nullptr; }

    // Used by the wait loops below as well as by the assertions. An error counts as "no owner".
    bool has_owner(const char* name) { return dbus_bus_name_has_owner(conn_, name, nullptr); }

    // Calls a method; `args` appends the arguments, `read` reads the reply. False on an error.
    bool call(const std::string& dest, const char* path, const char* iface, const char* method,
              const std::function<void(DBusMessageIter*)>& args, const std::function<void(DBusMessageIter*)>& read) {
        DBusMessage* m = dbus_message_new_method_call(dest.c_str(), path, iface, method);
        DBusMessageIter it;
        dbus_message_iter_init_append(m, &it);
        // An empty function sends the call without arguments, which one of the malformed calls
        // below relies on.
        if (args) args(&it);
        DBusError err;
        dbus_error_init(&err);
        // Blocks for up to 3 s. An error reply from the other side comes back as null too, with
        // its text in err.
        DBusMessage* r = dbus_connection_send_with_reply_and_block(conn_, m, 3000, &err);
        dbus_message_unref(m);
        if (!r) {
            last_error = err.message ? err.message : "?";
            dbus_error_free(&err);
            return false;
        }
        DBusMessageIter ri;
        // A reply without arguments never reaches `read`, yet the call still counts as a success.
        if (read && dbus_message_iter_init(r, &ri)) read(&ri);
        dbus_message_unref(r);
        return true;
    }

    // A property of org.kde.StatusNotifierItem or com.canonical.dbusmenu, read with `read` at its value.
    bool get(const std::string& dest, const char* path, const char* iface, const char* name,
             const std::function<void(DBusMessageIter*)>& read) {
        // Properties.Get answers with a variant, so the reader is placed inside it and sees the
        // bare value. The names are captured by reference because libdbus wants the address of the
        // char pointer.
        return call(
            dest, path, "org.freedesktop.DBus.Properties", "Get",
            [&](DBusMessageIter* it) {
                dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &iface);
                dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &name);
            },
            [&](DBusMessageIter* it) {
                DBusMessageIter v;
                dbus_message_iter_recurse(it, &v);
                read(&v);
            });
    }

    // The text of the latest failed call. A success does not clear it, so it means something only
    // right after a false result.
    std::string last_error;

private:
    DBusConnection* conn_ = nullptr;
};

// Gives an empty string for any other type, object paths included, instead of reading a wrong
// type.
std::string read_str(DBusMessageIter* it) {
    const char* s = "";
    if (dbus_message_iter_get_arg_type(it) == DBUS_TYPE_STRING) dbus_message_iter_get_basic(it, &s);
    return s;
}

// Each test gets a new fixture and thus its own bus. A test that needs a tray host calls
// start_watcher() before it makes the icon; otherwise the creation fails.
class TrayService : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be set before an icon is made or a watcher is started: the icon looks up the
        // session bus by it and the child process inherits it.
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
        client = std::make_unique<Client>(bus.address);
        ASSERT_TRUE(client->ok());
    }
    // Stops the watcher while the client still lives, as stop_watcher() asks the bus through it.
    void TearDown() override { stop_watcher(); }

    // Returns when the watcher owns its name and also answers a property read. Each of the two
    // waits lasts at most about 200 times 25 ms, 5 s, plus the time of the calls.
    void start_watcher() {
        watcher_ = fork();
        if (watcher_ == 0) {
            execlp("status-notifier-watcher", "status-notifier-watcher", static_cast<char*>(nullptr));
            // Reached only if execlp fails. The child must leave here, or it would go on as a
            // second copy of the test program; the parent then sees the name missing and fails the
            // assertion.
            _exit(127);
        }
        for (int i = 0; i < 200 && !client->has_owner("org.kde.StatusNotifierWatcher"); ++i)
            std::this_thread::sleep_for(25ms);
        ASSERT_TRUE(client->has_owner("org.kde.StatusNotifierWatcher")) << "status-notifier-watcher did not start";
        // It owns its name a moment before it serves its object.
        const auto serving = [&] {
            return client->get("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                               "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered",
                               [](DBusMessageIter*) {});
        };
        for (int i = 0; i < 200 && !serving(); ++i) std::this_thread::sleep_for(25ms);
        ASSERT_TRUE(serving()) << "status-notifier-watcher does not serve its object: " << client->last_error;
    }
    // Does nothing without a running watcher, so TearDown() may call it after a test that has
    // stopped it already.
    void stop_watcher() {
        if (watcher_ <= 0) return;
        kill(watcher_, SIGTERM);
        // Collects the child so that it does not stay a zombie.
        waitpid(watcher_, nullptr, 0);
        watcher_ = -1;
        // Waits until the bus has noticed the exit. Otherwise a following start_watcher() could
        // take the old owner's name for the new one's.
        for (int i = 0; i < 200 && client->has_owner("org.kde.StatusNotifierWatcher"); ++i)
            std::this_thread::sleep_for(25ms);
    }

    // A failed call gives an empty list, which listed() simply tries again.
    std::vector<std::string> registered_items() {
        std::vector<std::string> out;
        client->get("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                    "RegisteredStatusNotifierItems", [&](DBusMessageIter* v) {
                        DBusMessageIter a;
                        dbus_message_iter_recurse(v, &a);
                        for (; dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_STRING; dbus_message_iter_next(&a))
                            out.push_back(read_str(&a));
                    });
        return out;
    }

    // Looks for the name anywhere in an entry, so an entry that holds more than the bare name
    // matches too. Gives up after 100 rounds with 20 ms between them.
    bool listed(const std::string& name) {
        for (int i = 0; i < 100; ++i) {
            for (const auto& item : registered_items())
                if (item.find(name) != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Has to follow the format that SniTray::start() uses. The process id is the test's own,
    // because the icon runs in this process.
    static std::string item_name(int serial) { return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(serial); }

    // The bus name of the icon made last: the one whose name the bus knows, highest serial first.
    std::string find_item() {
        // The serial counts up over the whole process, failed creations included, so a test cannot
        // know its number in advance. The search covers serials up to 64.
        for (int serial = 64; serial >= 1; --serial)
            if (client->has_owner(item_name(serial).c_str())) return item_name(serial);
        return "";
    }

    // The menu as lines: "label" or "-" for a separator, indented two blanks per level;
    // disabled items end in " (disabled)".
    std::vector<std::string> layout(const std::string& dest, std::uint32_t* revision = nullptr) {
        std::vector<std::string> lines;
        // A node is a struct of id, properties and children. The iterator f steps through these
        // three in order, and the function calls itself for each child with a greater depth.
        std::function<void(DBusMessageIter*, int)> node = [&](DBusMessageIter* s, int depth) {
            DBusMessageIter f;
            dbus_message_iter_recurse(s, &f);
            dbus_message_iter_next(&f);  // id
            DBusMessageIter props;
            dbus_message_iter_recurse(&f, &props);
            std::string label, type;
            // A property that the reply leaves out keeps its default, and for "enabled" dbusmenu's
            // default is true.
            bool enabled = true;
            for (; dbus_message_iter_get_arg_type(&props) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&props)) {
                DBusMessageIter e, v;
                dbus_message_iter_recurse(&props, &e);
                const std::string key = read_str(&e);
                dbus_message_iter_next(&e);
                dbus_message_iter_recurse(&e, &v);
                if (key == "label") label = read_str(&v);
                if (key == "type") type = read_str(&v);
                if (key == "enabled") {
                    dbus_bool_t b;
                    dbus_message_iter_get_basic(&v, &b);
                    enabled = b;
                }
            }
            // The root starts at depth -1 and adds no line. Its children have depth 0, and an item
            // in a submenu has depth 1 and two blanks, as in "  Pick__Color".
            if (depth >= 0)
                lines.push_back(std::string(std::size_t(depth) * 2, ' ') + (type == "separator" ? "-" : label) +
                                (enabled ? "" : " (disabled)"));
            dbus_message_iter_next(&f);
            DBusMessageIter kids;
            dbus_message_iter_recurse(&f, &kids);
            // The children are an array of variants, each wrapping another node struct, so one
            // more level has to be entered before the recursion.
            for (; dbus_message_iter_get_arg_type(&kids) == DBUS_TYPE_VARIANT; dbus_message_iter_next(&kids)) {
                DBusMessageIter v;
                dbus_message_iter_recurse(&kids, &v);
                node(&v, depth + 1);
            }
        };
        client->call(
            dest, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
            [](DBusMessageIter* it) {
                // Parent 0 with depth -1 asks for the whole tree from the root, and the empty name
                // list asks for all properties.
                dbus_int32_t parent = 0, depth = -1;
                dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &parent);
                dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &depth);
                DBusMessageIter a;
                dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "s", &a);
                dbus_message_iter_close_container(it, &a);
            },
            [&](DBusMessageIter* it) {
                dbus_uint32_t rev = 0;
                // The reply holds the revision first and the root node second, so the iterator
                // must move on once before node() reads it.
                dbus_message_iter_get_basic(it, &rev);
                if (revision) *revision = rev;
                dbus_message_iter_next(it);
                node(it, -1);
            });
        return lines;
    }

    // Per IconPixmap image its width, height and byte count; the first one's first pixel too.
    std::vector<int> pixmap(const std::string& dest) {
        std::vector<int> out;
        client->get(dest, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap", [&](DBusMessageIter* v) {
            DBusMessageIter a, s, bytes;
            dbus_message_iter_recurse(v, &a);
            for (bool first = true; dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_STRUCT;
                 dbus_message_iter_next(&a), first = false) {
                dbus_message_iter_recurse(&a, &s);
                dbus_int32_t w, h;
                dbus_message_iter_get_basic(&s, &w);
                dbus_message_iter_next(&s);
                dbus_message_iter_get_basic(&s, &h);
                dbus_message_iter_next(&s);
                dbus_message_iter_recurse(&s, &bytes);
                // The pointer leads into the reply message and no bytes are copied. It is valid
                // while this reader runs, since call() releases the reply afterwards.
                const std::uint8_t* data = nullptr;
                int n = 0;
                dbus_message_iter_get_fixed_array(&bytes, &data, &n);
                out.insert(out.end(), {w, h, n});
                // Adds up to four bytes of the first image, so one red(16) gives 16, 16, 1024,
                // 255, 200, 0, 0. Later images add three numbers each.
                for (int i = 0; first && i < 4 && i < n; ++i) out.push_back(data[i]);
            }
        });
        return out;
    }

    // Returns once the icon has replied. The icon queues its events before the reply, so they are
    // already in the channel by then. The position is arbitrary.
    void activate(const std::string& dest) {
        ASSERT_TRUE(client->call(dest, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                                 [](DBusMessageIter* it) {
                                     dbus_int32_t x = 10, y = 10;
                                     dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &x);
                                     dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &y);
                                 },
                                 nullptr));
    }

    // Sends the four arguments of dbusmenu's Event in their fixed order: item id, event name, a
    // variant of data and a timestamp. The data is an empty string and the timestamp 0.
    void menu_event(const std::string& dest, int id, const char* event = "clicked") {
        ASSERT_TRUE(client->call(dest, "/MenuBar", "com.canonical.dbusmenu", "Event",
                                 [&](DBusMessageIter* it) {
                                     dbus_int32_t i = id;
                                     dbus_uint32_t ts = 0;
                                     dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &i);
                                     dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &event);
                                     DBusMessageIter v;
                                     dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "s", &v);
                                     const char* empty = "";
                                     dbus_message_iter_append_basic(&v, DBUS_TYPE_STRING, &empty);
                                     dbus_message_iter_close_container(it, &v);
                                     dbus_message_iter_append_basic(it, DBUS_TYPE_UINT32, &ts);
                                 },
                                 nullptr))
            << client->last_error;
    }

    // Declared before the client, so that the client's connection is closed before the bus goes
    // away.
    testing::PrivateBus bus;
    std::unique_ptr<Client> client;

private:
    // -1 while no watcher runs. A failed fork leaves -1 here as well, and stop_watcher() then has
    // nothing to kill.
    pid_t watcher_ = -1;
};

// Red is 200 and alpha 255, so a swap of the two channels shows up in the bytes; with 255 for both
// it would not.
IconImage red(std::uint32_t size) {
    IconImage icon{size, std::vector<std::uint8_t>(std::size_t(size) * size * 4, 0)};
    for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
        icon.rgba[i] = 200;
        icon.rgba[i + 3] = 255;
    }
    return icon;
}

// Has one item for each case the tests need: a disabled one, one with a hotkey, a submenu whose
// child has "_" in its label, a separator and a plain one. The tests address items by number, so a
// change in the order changes those numbers.
std::vector<MenuItem> sample_menu() {
    using K = MenuItem::Kind;
    return {
        {K::Normal, "", "Quillmark 1.2.3 \xC2\xB7 Offline", false, {}, ""},
        {K::Normal, "region", "Region", true, {}, "Ctrl+Print Screen"},
        {K::Submenu, "", "More", true, {{K::Normal, "pick_color", "Pick_Color", true, {}, ""}}, ""},
        {K::Separator, "", "", true, {}, ""},
        {K::Normal, "quit", "Quit", true, {}, ""},
    };
}

// No watcher is started, so connect() stops at its owner check and the error has to come back
// through create_tray_icon().
TEST_F(TrayService, WithoutAWatcherTheIconCannotBeMade) {
    auto tray = create_tray_icon({"Quillmark", sample_menu(), Icon{"", {red(16)}}});
    ASSERT_FALSE(tray.ok());
    EXPECT_NE(tray.error().to_string().find("no tray host"), std::string::npos) << tray.error().to_string();
}

TEST_F(TrayService, TheWatcherListsTheItemAndTheHostReadsItsMenuAndIcon) {
    start_watcher();
    auto tray = create_tray_icon({"Quillmark", sample_menu(), Icon{"", {red(16)}}});
    ASSERT_TRUE(tray.ok()) << tray.error().to_string();
    const std::string name = find_item();
    ASSERT_FALSE(name.empty());
    EXPECT_TRUE(listed(name));

    std::string id, category, menu_path;
    client->get(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Id",
                [&](DBusMessageIter* v) { id = read_str(v); });
    client->get(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Category",
                [&](DBusMessageIter* v) { category = read_str(v); });
    client->get(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Menu", [&](DBusMessageIter* v) {
        // The menu's address is an object path and not a string, so read_str() would return an
        // empty text here.
        const char* p = "";
        dbus_message_iter_get_basic(v, &p);
        menu_path = p;
    });
    EXPECT_EQ(id, "quillmark");
    EXPECT_EQ(category, "ApplicationStatus");
    EXPECT_EQ(menu_path, "/MenuBar");
    dbus_uint32_t version = 0;
    client->get(name, "/MenuBar", "com.canonical.dbusmenu", "Version",
                [&](DBusMessageIter* v) { dbus_message_iter_get_basic(v, &version); });
    EXPECT_EQ(version, 3u);

    std::uint32_t rev1 = 0, rev2 = 0;
    // The label is "Pick_Color" in the menu and arrives with the underscore doubled; the separator
    // has no label and shows as "-".
    EXPECT_EQ(layout(name, &rev1), (std::vector<std::string>{"Quillmark 1.2.3 \xC2\xB7 Offline (disabled)",
                                                              "Region", "More", "  Pick__Color", "-",
                                                              "Quit"}));
    // ARGB in network order: opaque red.
    EXPECT_EQ(pixmap(name), (std::vector<int>{16, 16, 16 * 16 * 4, 255, 200, 0, 0}));
    // The hotkey as dbusmenu's shortcut: one key press, modifiers first.
    std::vector<std::string> keys;
    EXPECT_TRUE(client->call(
        name, "/MenuBar", "com.canonical.dbusmenu", "GetProperty",
        [](DBusMessageIter* it) {
            // Item 2 is "Region", whose hotkey text is "Ctrl+Print Screen".
            dbus_int32_t id = 2;
            const char* prop = "shortcut";
            dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &id);
            dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &prop);
        },
        [&](DBusMessageIter* it) {
            // The value is a variant holding a list of key presses, each itself a list of names.
            // Three levels are entered to reach the names of the first press.
            DBusMessageIter v, presses, press;
            dbus_message_iter_recurse(it, &v);
            dbus_message_iter_recurse(&v, &presses);
            dbus_message_iter_recurse(&presses, &press);
            for (; dbus_message_iter_get_arg_type(&press) == DBUS_TYPE_STRING; dbus_message_iter_next(&press))
                keys.push_back(read_str(&press));
        }))
        << client->last_error;
    EXPECT_EQ(keys, (std::vector<std::string>{"Control", "Print"}));

    auto menu = sample_menu();
    menu[1].label = "Region again";
    (*tray)->set_menu(menu);
    (*tray)->set_icon(Icon{"quillmark", {red(24), red(48)}});
    // Asks up to 100 times, with 10 ms between the calls, until the new label is read; rev2 then
    // holds the revision that came with it.
    for (int i = 0; i < 100 && layout(name, &rev2).at(1) != "Region again"; ++i) std::this_thread::sleep_for(10ms);
    // set_menu() raises the revision for a menu that differs, which is how a host can tell that
    // its copy is old.
    EXPECT_GT(rev2, rev1);
    // Seven numbers for the first image and three for the second, 10 in all, so both sizes are
    // offered in the given order.
    EXPECT_EQ(pixmap(name), (std::vector<int>{24, 24, 24 * 24 * 4, 255, 200, 0, 0, 48, 48, 48 * 48 * 4}));
    std::string icon_name;
    client->get(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconName",
                [&](DBusMessageIter* v) { icon_name = read_str(v); });
    EXPECT_EQ(icon_name, "quillmark");

    // Destroys the icon itself: the arrow reaches the unique_ptr inside the result. The destructor
    // joins the tray thread, which has dropped its connection before it ends.
    tray->reset();
    // The bus handles the closed connection in its own time, so the name may still be owned for a
    // moment.
    for (int i = 0; i < 100 && client->has_owner(name.c_str()); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(client->has_owner(name.c_str())) << "a dropped icon leaves the bus";
}

TEST_F(TrayService, ActivationsAndMenuEventsBecomeEvents) {
    start_watcher();
    auto tray = create_tray_icon({"Quillmark", sample_menu(), Icon{"", {red(16)}}});
    ASSERT_TRUE(tray.ok()) << tray.error().to_string();
    // Taken before the first activation, though events sent earlier would wait in the channel as
    // well.
    auto icon_events = (*tray)->take_icon_events();
    auto menu_events = (*tray)->take_menu_events();
    const std::string name = find_item();

    activate(name);
    // 600 ms is past the 500 ms window, so the next activation is a single click and starts a new
    // window. The one right after it completes a double click.
    std::this_thread::sleep_for(600ms);
    activate(name);
    activate(name);
    const IconEvent click{PointerKind::Click, Button::Left, ButtonState::Up};
    const IconEvent dbl{PointerKind::DoubleClick, Button::Left, ButtonState::Up};
    std::vector<IconEvent> got;
    IconEvent e;
    while (icon_events.recv_timeout(e, 300ms) == RecvStatus::Value) got.push_back(e);
    // Three activations give four events, as the double click is followed by its click.
    EXPECT_EQ(got, (std::vector<IconEvent>{click, click, dbl, click}));

    for (const char* method : {"SecondaryActivate", "ContextMenu"})
        EXPECT_TRUE(client->call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                                 [](DBusMessageIter* it) {
                                     dbus_int32_t x = 0;
                                     dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &x);
                                     dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &x);
                                 },
                                 nullptr));
    // Timeout and not a closed channel: the icon still lives and holds the sender.
    EXPECT_EQ(icon_events.recv_timeout(e, 200ms), RecvStatus::Timeout) << "other methods send nothing";

    // Ids in layout order: 1 status, 2 region, 3 More, 4 pick_color, 5 separator, 6 quit.
    menu_event(name, 2);
    menu_event(name, 4);
    menu_event(name, 1);               // disabled
    menu_event(name, 3);               // the submenu itself
    menu_event(name, 6, "hovered");    // not a click
    menu_event(name, 6);
    std::vector<std::string> ids;
    MenuEvent m;
    while (menu_events.recv_timeout(m, 300ms) == RecvStatus::Value) ids.push_back(m.id);
    // Six events are sent and three come out, in the order of the calls.
    EXPECT_EQ(ids, (std::vector<std::string>{"region", "pick_color", "quit"}));
}

// The icon keeps its connection and its name here, and only the watcher is replaced. The new
// watcher process starts without the item, so finding it listed shows that the item registered a
// second time.
TEST_F(TrayService, TheItemRegistersAgainWithANewWatcher) {
    start_watcher();
    auto tray = create_tray_icon({"Quillmark", sample_menu(), Icon{"", {red(16)}}});
    ASSERT_TRUE(tray.ok()) << tray.error().to_string();
    const std::string name = find_item();
    stop_watcher();
    start_watcher();
    EXPECT_TRUE(listed(name));
}

// The sockets the process holds now.
std::set<int> open_sockets() {
    std::set<int> out;
    // The listing includes the descriptor that reads the folder itself. The fstat check drops it,
    // since it is not a socket.
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        struct stat st {};
        const int fd = std::stoi(e.path().filename().string());
        if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) out.insert(fd);
    }
    return out;
}

// Asks the bus for the unique connection name behind a well-known one. Empty when nobody owns the
// name, because the bus then answers with an error.
std::string name_owner(Client& client, const std::string& name) {
    std::string owner;
    client.call(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        [&](DBusMessageIter* it) {
            const char* n = name.c_str();
            dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &n);
        },
        [&](DBusMessageIter* it) { owner = read_str(it); });
    return owner;
}

// Appends the ids as one block, which libdbus allows for fixed-size types. It takes the address of
// the data pointer, hence the local variable.
void append_ids(DBusMessageIter* it, const std::vector<dbus_int32_t>& ids) {
    DBusMessageIter a;
    dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "i", &a);
    const dbus_int32_t* data = ids.data();
    dbus_message_iter_append_fixed_array(&a, DBUS_TYPE_INT32, &data, int(ids.size()));
    dbus_message_iter_close_container(it, &a);
}

// Strings have no fixed size, so they are appended one by one. An empty list still writes an empty
// array, which keeps the argument types right.
void append_names(DBusMessageIter* it, const std::vector<std::string>& names) {
    DBusMessageIter a;
    dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "s", &a);
    for (const auto& n : names) {
        const char* p = n.c_str();
        dbus_message_iter_append_basic(&a, DBUS_TYPE_STRING, &p);
    }
    dbus_message_iter_close_container(it, &a);
}

// Any client of the session bus may call the menu: a request whose answer would pass the bus's
// limits, too many ids or names, and arguments of the wrong types each get an answer or an error,
// and the icon stays on the bus and registered.
TEST_F(TrayService, OversizedAndMalformedMenuCallsLeaveTheIconRegistered) {
    start_watcher();
    auto tray = create_tray_icon({"Quillmark", sample_menu(), Icon{"", {red(16)}}});
    ASSERT_TRUE(tray.ok()) << tray.error().to_string();
    const std::string name = find_item();
    ASSERT_TRUE(listed(name));
    // Kept to show at the end that none of the refused calls changed the menu.
    const auto before = layout(name);

    // A million copies of one id (4 MB) is the one item once.
    std::vector<dbus_int32_t> answered;
    ASSERT_TRUE(client->call(
        name, "/MenuBar", "com.canonical.dbusmenu", "GetGroupProperties",
        [](DBusMessageIter* it) {
            // 1,000,000 ids of 4 bytes, all 2. The answer has to hold the item a single time.
            append_ids(it, std::vector<dbus_int32_t>(1'000'000, 2));
            append_names(it, {});
        },
        [&](DBusMessageIter* it) {
            DBusMessageIter a, s;
            dbus_message_iter_recurse(it, &a);
            for (; dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&a)) {
                dbus_message_iter_recurse(&a, &s);
                dbus_int32_t id;
                dbus_message_iter_get_basic(&s, &id);
                answered.push_back(id);
            }
        }))
        << client->last_error;
    EXPECT_EQ(answered, std::vector<dbus_int32_t>{2});

    // The ids 0 to 4999 all differ, so unlike the copies above they cannot collapse into one and
    // the count itself is refused.
    std::vector<dbus_int32_t> many(5000);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = dbus_int32_t(i);
    std::vector<std::string> names(100);
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = "p" + std::to_string(i);
    struct Call {
        const char* method;
        std::function<void(DBusMessageIter*)> args;
        const char* error;  // the start of the error's text
    };
    // A lone string fits none of the methods it is sent to, so each must answer with an error that
    // names the types it takes.
    const auto one_string = [](DBusMessageIter* it) {
        const char* x = "x";
        dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &x);
    };
    const Call calls[] = {
        {"GetGroupProperties", [&](DBusMessageIter* it) { append_ids(it, many), append_names(it, {}); },
         "GetGroupProperties: more than"},
        {"GetGroupProperties", [&](DBusMessageIter* it) { append_ids(it, {1}), append_names(it, names); },
         "GetGroupProperties: more than"},
        {"GetLayout",
         [&](DBusMessageIter* it) {
             dbus_int32_t zero = 0;
             dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &zero);
             dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &zero);
             append_names(it, names);
         },
         "GetLayout: more than"},
        {"AboutToShowGroup", [&](DBusMessageIter* it) { append_ids(it, many); }, "AboutToShowGroup: more than"},
        {"GetLayout", one_string, "GetLayout takes (iias)"},
        {"GetGroupProperties", one_string, "GetGroupProperties takes (aias)"},
        {"GetProperty", one_string, "GetProperty takes (is)"},
        {"Event", one_string, "Event takes (isvu)"},
        {"EventGroup", one_string, "EventGroup takes (a(isvu))"},
        {"AboutToShow", one_string, "AboutToShow takes (i)"},
        {"AboutToShowGroup", one_string, "AboutToShowGroup takes (ai)"},
        {"Event", nullptr, "Event takes (isvu)"},
    };
    for (const Call& c : calls) {
        // An error reply is expected, not a timeout; the text compared on the next line tells the
        // two apart.
        EXPECT_FALSE(client->call(name, "/MenuBar", "com.canonical.dbusmenu", c.method, c.args, nullptr)) << c.method;
        // Compares the start of the text, so the test does not depend on the exact limits.
        EXPECT_TRUE(client->last_error.starts_with(c.error)) << c.method << ": " << client->last_error;
    }
    auto icon_events = (*tray)->take_icon_events();
    for (const char* method : {"Activate", "SecondaryActivate", "ContextMenu", "Scroll"}) {
        EXPECT_FALSE(client->call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method, one_string, nullptr));
        EXPECT_TRUE(client->last_error.starts_with(std::string(method) + " takes (i")) << client->last_error;
    }
    IconEvent click;
    // No wait is needed: the refusals have arrived, and the icon queues an event before it sends
    // the reply to that call.
    EXPECT_EQ(icon_events.try_recv(click), RecvStatus::Empty) << "a malformed Activate is no click";
    // Events past the limit: refused whole.
    auto menu_events = (*tray)->take_menu_events();
    EXPECT_FALSE(client->call(
        name, "/MenuBar", "com.canonical.dbusmenu", "EventGroup",
        [](DBusMessageIter* it) {
            DBusMessageIter a, s, v;
            dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "(isvu)", &a);
            // Each of the 2000 entries is a valid click on "Region". If part of the group were
            // carried out before the refusal, the channel would hold events.
            for (int i = 0; i < 2000; ++i) {
                dbus_message_iter_open_container(&a, DBUS_TYPE_STRUCT, nullptr, &s);
                dbus_int32_t id = 2;
                dbus_uint32_t ts = 0;
                const char *clicked = "clicked", *empty = "";
                dbus_message_iter_append_basic(&s, DBUS_TYPE_INT32, &id);
                dbus_message_iter_append_basic(&s, DBUS_TYPE_STRING, &clicked);
                dbus_message_iter_open_container(&s, DBUS_TYPE_VARIANT, "s", &v);
                dbus_message_iter_append_basic(&v, DBUS_TYPE_STRING, &empty);
                dbus_message_iter_close_container(&s, &v);
                dbus_message_iter_append_basic(&s, DBUS_TYPE_UINT32, &ts);
                dbus_message_iter_close_container(&a, &s);
            }
            dbus_message_iter_close_container(it, &a);
        },
        nullptr));
    EXPECT_TRUE(client->last_error.starts_with("EventGroup: more than")) << client->last_error;
    MenuEvent ev;
    EXPECT_EQ(menu_events.try_recv(ev), RecvStatus::Empty) << "no event of a refused group";

    // After all the refused calls the name is still owned, the watcher still lists it and the menu
    // reads as before.
    EXPECT_TRUE(client->has_owner(name.c_str()));
    EXPECT_TRUE(listed(name));
    EXPECT_EQ(layout(name), before);
}

// When the bus drops the icon's connection, the icon connects again and registers with the
// watcher under its name.
TEST_F(TrayService, TheItemRegistersAgainAfterTheBusDropsItsConnection) {
    start_watcher();
    // Taken after the bus, the client and the watcher are up, so a socket that is new afterwards
    // belongs to the icon.
    const std::set<int> earlier = open_sockets();
    auto tray = create_tray_icon({"Quillmark", sample_menu(), Icon{"", {red(16)}}});
    ASSERT_TRUE(tray.ok()) << tray.error().to_string();
    const std::string name = find_item();
    // The unique name of the icon's first connection. The well-known name stays the same after the
    // reconnect, so only this one can show the change.
    const std::string first_owner = name_owner(*client, name);
    ASSERT_FALSE(first_owner.empty());
    int cut = 0;
    for (int fd : open_sockets())
        if (!earlier.contains(fd) && shutdown(fd, SHUT_RDWR) == 0) ++cut;
    ASSERT_EQ(cut, 1) << "the icon holds one bus connection";

    std::string owner;
    // Up to 500 rounds with 20 ms between them. The owner is empty while the icon is off the bus,
    // so the loop waits for one that is neither empty nor the first.
    for (int i = 0; i < 500; ++i) {
        owner = name_owner(*client, name);
        if (!owner.empty() && owner != first_owner) break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(owner.empty());
    EXPECT_NE(owner, first_owner) << "a new connection owns the item's name";
    EXPECT_TRUE(listed(name));
    // Six lines are the whole sample menu, the submenu's item included. Reading them shows that
    // the menu object is served on the new connection too.
    EXPECT_EQ(layout(name).size(), 6u);
}

// Passes its own times to the filter, so no sleep is needed and the edges at 499 and 500 ms can be
// hit exactly.
TEST(TrayLogic, ActivationsWithin500msAreADoubleClick) {
    ActivationFilter f;
    const auto t0 = ActivationFilter::Clock::time_point() + 10s;
    const IconEvent click{PointerKind::Click, Button::Left, ButtonState::Up};
    const IconEvent dbl{PointerKind::DoubleClick, Button::Left, ButtonState::Up};
    EXPECT_EQ(f.on_activate(t0), std::vector<IconEvent>{click});
    EXPECT_EQ(f.on_activate(t0 + 499ms), (std::vector<IconEvent>{dbl, click}));
    // 600 is just 101 ms after the second activation, but the double click cleared the stored
    // time. This click is stored as the new start.
    EXPECT_EQ(f.on_activate(t0 + 600ms), std::vector<IconEvent>{click}) << "a third starts over";
    // 1100 minus 600 is exactly 500 ms, which no longer counts as a double click.
    EXPECT_EQ(f.on_activate(t0 + 1100ms), std::vector<IconEvent>{click}) << "500 ms apart is two clicks";
    // The underscores are doubled one by one, so two become four, and the tab passes through
    // unchanged.
    EXPECT_EQ(dbusmenu_label("a_b__c\td"), "a__b____c\td");
}

TEST(TrayLogic, HotkeyTextsBecomeDbusmenuShortcuts) {
    // Covers the empty text, keys from the table, the letter and keypad rules, keys that keep
    // their text, and "+" as the key itself after a separating "+".
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"", {}},
        {"Print Screen", {"Print"}},
        {"Ctrl+Alt+Shift+Super+X", {"Control", "Alt", "Shift", "Super", "x"}},
        {"Alt+F4", {"Alt", "F4"}},
        {"Ctrl+PgUp", {"Control", "Page_Up"}},
        {"Shift+Num 5", {"Shift", "KP_5"}},
        {"Ctrl++", {"Control", "plus"}},
        {"Ctrl+-", {"Control", "minus"}},
        {"Super+`", {"Super", "grave"}},
        {"Ctrl+Esc", {"Control", "Escape"}},
        {"Home", {"Home"}},
    };
    for (const auto& [shown, want] : cases) EXPECT_EQ(dbusmenu_shortcut(shown), want) << shown;
}

}  // namespace
}  // namespace qm::tray_icon
