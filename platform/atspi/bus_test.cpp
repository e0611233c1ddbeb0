// The bus provider's set-up on buses of the test's own: no session bus at all, and a session bus
// whose accessibility bus has no registry to embed the application.
#include <gtest/gtest.h>

#include <dbus/dbus.h>

#include <mutex>

#include "core/base/log.hpp"
#include "core/testing/testing.hpp"
#include "platform/atspi/atspi.hpp"
#include "platform/testing/session_bus.hpp"

namespace qm::atspi {
namespace {

// The lines logged while it lives, from any thread.
class LogCapture {
public:
    LogCapture() {
        old_ = log::set_sink([this](log::Level level, std::string_view target, std::string_view message) {
            std::lock_guard lock(mu_);
            lines_.push_back(fmt::format("{} {} {}", log::level_name(level), target, message));
        });
    }
    ~LogCapture() { log::set_sink(old_); }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mu_);
        return lines_;
    }

private:
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
    log::Sink old_;
};

TEST(AtspiBus, NoSessionBusIsOneInfoLineAndNothingIsExported) {
    qm::testing::ScopedEnv no_session("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    qm::testing::ScopedEnv no_user_bus("XDG_RUNTIME_DIR", std::nullopt);
    qm::testing::ScopedEnv no_a11y("AT_SPI_BUS_ADDRESS", std::nullopt);
    LogCapture log;
    auto p = start_bus_provider("test");
    ASSERT_TRUE(qm::testing::wait_for([&] { return !p->usable(); }));
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "INFO quillmark::a11y::bus accessibility: not exported (no session bus)"});
}

TEST(AtspiBus, ARegistryThatCannotBeReachedIsOneWarningNamingTheFailure) {
    qm::testing::PrivateSessionBus bus;
    ASSERT_TRUE(bus.ok());
    qm::testing::ScopedEnv no_a11y("AT_SPI_BUS_ADDRESS", std::nullopt);
    // The "accessibility bus" is the session bus itself, where no registry runs.
    const std::string address = bus.address();
    bus.serve({"org.a11y.Bus"}, [address](DBusMessage* m) {
        DBusMessage* r = dbus_message_new_method_return(m);
        const char* a = address.c_str();
        dbus_message_append_args(r, DBUS_TYPE_STRING, &a, DBUS_TYPE_INVALID);
        return r;
    });
    LogCapture log;
    auto p = start_bus_provider("test");
    ASSERT_TRUE(qm::testing::wait_for([&] { return !p->usable(); }));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("WARN quillmark::a11y::bus accessibility: AT-SPI registration failed: Embed: "
                                     "org.freedesktop.DBus.Error.ServiceUnknown"))
        << lines[0];
}

}  // namespace
}  // namespace qm::atspi
