// Calls, replies, errors and signals between two connections on a session bus of the test's own.
#include "platform/dbus/dbus.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/testing/session_bus.hpp"

namespace qm::dbus {
namespace {

// Runs a small echo service and a client on one private bus and checks what each receives. The
// service has its own connection and thread, which reads the socket and then dispatches to a
// filter that answers method calls. Each test creates the bus before the service and the client,
// so it is destroyed after both. The signal test sends from the test's thread through the
// service's connection while that thread is serving it.
constexpr const char* kName = "org.example.Echo";

// A service owning kName: "Echo" answers its string argument, anything else an error. Its
// connection is served on a thread of its own.
class EchoService {
public:
    EchoService() {
        conn_ = std::move(session_bus().value());
        ErrorBox err;
        // This waits for the bus's answer, so the name request is finished before the thread
        // starts and before a test can call. Without queueing, a name already taken is refused
        // instead of waited for.
        dbus_bus_request_name(conn_.get(), kName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &err.e);
        dbus_connection_add_filter(conn_.get(), &EchoService::filter, this, nullptr);
        thread_ = std::thread([this] {
            while (!stop_) {
                // Waits at most 20 ms, so the loop soon sees stop_. It moves bytes but runs no
                // handlers, which is why dispatch_all() follows.
                dbus_connection_read_write(conn_.get(), 20);
                dispatch_all(conn_.get());
            }
        });
    }
    ~EchoService() {
        // The thread uses conn_, so it has to end before the members are destroyed.
        stop_ = true;
        thread_.join();
    }
    DBusConnection* get() const { return conn_.get(); }

private:
    static DBusHandlerResult filter(DBusConnection* c, DBusMessage* m, void*) {
        // Signals and replies are left to libdbus's other handling.
        if (dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_METHOD_CALL) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        if (dbus_message_is_method_call(m, kName, "Echo")) {
            const char* text = nullptr;
            // `text` points into `m`, which stays alive while the reply copies it.
            dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
            send_reply(c, m, [&](DBusMessageIter* it) { dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &text); });
        } else {
            send_error(c, m, DBUS_ERROR_UNKNOWN_METHOD, "no such method");
        }
        dbus_connection_flush(c);
        // Marking the call handled keeps libdbus from adding its own unknown-method answer.
        return DBUS_HANDLER_RESULT_HANDLED;
    }

    Connection conn_;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

Message echo_call(const char* method, const char* text) {
    Message m(dbus_message_new_method_call(kName, "/", kName, method));
    dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    return m;
}

TEST(DbusCalls, ReplyErrorWithItsNameAndNoOwner) {
    testing::PrivateSessionBus bus;
    ASSERT_TRUE(bus.ok());
    EchoService service;
    auto client = session_bus();
    ASSERT_TRUE(client) << client.error().to_string();

    // The temporary request lives until the end of the full expression, so the raw pointer holds
    // for the whole blocking call.
    auto reply = call(client->get(), echo_call("Echo", "hello").get(), 5000);
    ASSERT_TRUE(reply) << reply.error().to_string();
    const char* text = nullptr;
    ASSERT_TRUE(dbus_message_get_args(reply->get(), nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID));
    EXPECT_STREQ(text, "hello");

    // The error's name leads its text: callers tell errors apart by it.
    auto failed = call(client->get(), echo_call("Nothing", "x").get(), 5000);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), std::string(DBUS_ERROR_UNKNOWN_METHOD) + ": no such method");

    // With no owner for the name, the bus itself answers; only the error's name is compared below,
    // since the rest of the text is the bus's wording.
    Message nobody(dbus_message_new_method_call("org.example.Nobody", "/", "org.example.Nobody", "Echo"));
    auto unowned = call(client->get(), nobody.get(), 5000);
    ASSERT_FALSE(unowned);
    EXPECT_TRUE(unowned.error().to_string().starts_with(DBUS_ERROR_SERVICE_UNKNOWN)) << unowned.error().to_string();
}

TEST(DbusSignals, ReachAMatchingListener) {
    testing::PrivateSessionBus bus;
    ASSERT_TRUE(bus.ok());
    EchoService service;
    auto listener = session_bus();
    ASSERT_TRUE(listener);
    // With no error argument, libdbus does not wait for the bus to accept the match.
    dbus_bus_add_match(listener->get(), "type='signal',interface='org.example.Echo'", nullptr);
    dbus_connection_flush(listener->get());
    // The match takes effect once the bus has handled it: a round trip makes sure.
    dbus_bus_name_has_owner(listener->get(), kName, nullptr);

    send_signal(service.get(), "/org/example", kName, "Said", [](DBusMessageIter* it) {
        const char* word = "hi";
        dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &word);
    });
    dbus_connection_flush(service.get());
    std::string heard;
    // At most 250 waits of 20 ms, about 5 seconds, before the test gives up.
    for (int i = 0; i < 250 && heard.empty(); ++i) {
        dbus_connection_read_write(listener->get(), 20);
        // Popping bypasses dispatch and passes ownership here. Other messages, such as the bus's
        // own signals, are skipped, and `word` is copied before its message is released.
        while (DBusMessage* m = dbus_connection_pop_message(listener->get())) {
            const char* word = nullptr;
            if (dbus_message_is_signal(m, kName, "Said") &&
                dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &word, DBUS_TYPE_INVALID))
                heard = std::string(dbus_message_get_path(m)) + " " + word;
            dbus_message_unref(m);
        }
    }
    EXPECT_EQ(heard, "/org/example hi");
}

}  // namespace
}  // namespace qm::dbus
