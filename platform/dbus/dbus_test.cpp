// Finding the session bus without starting one.
#include "platform/dbus/dbus.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "core/testing/testing.hpp"

namespace qm::dbus {
namespace {

// A listening Unix socket at `path`, closed with the object.
struct Socket {
    // Opened before the constructor's body runs, so bind() already has a descriptor.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    explicit Socket(const std::filesystem::path& path) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // The address starts zeroed and the copy stops one byte short, which keeps the path
        // terminated.
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        // Binding creates the socket file, and session_address() looks at nothing more than the
        // file's type.
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~Socket() { close(fd); }
};

TEST(SessionAddress, TheVariableElseTheUserBusSocketElseNone) {
    testing::TempDir with_bus, without_bus;
    Socket sock(with_bus / "bus");
    // A plain file with the right name shows that existence alone is not enough.
    testing::write_file(without_bus / "bus", "not a socket");
    const std::string user_bus = "unix:path=" + (with_bus / "bus").string();
    const struct {
        std::optional<std::string> variable, runtime_dir, address;
    } cases[] = {
        {"unix:path=/tmp/x", with_bus.path().string(), "unix:path=/tmp/x"},
        {std::nullopt, with_bus.path().string(), user_bus},
        {"", with_bus.path().string(), user_bus},
        {std::nullopt, without_bus.path().string(), std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    // In the first case both sources are usable and the variable wins; in the third the empty
    // variable gives way to the socket.
    for (const auto& c : cases) {
        testing::ScopedEnv variable("DBUS_SESSION_BUS_ADDRESS", c.variable);
        testing::ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime_dir);
        EXPECT_EQ(session_address(), c.address) << c.variable.value_or("(unset)") << " " << c.runtime_dir.value_or("(unset)");
    }
}

TEST(SessionBus, NoneIsAnErrorSayingSo) {
    testing::ScopedEnv variable("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    testing::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    // Without an address session_bus() returns before trying to connect, so the text has nothing
    // after "no session bus".
    auto c = session_bus();
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().to_string(), "no session bus");
}

}  // namespace
}  // namespace qm::dbus
