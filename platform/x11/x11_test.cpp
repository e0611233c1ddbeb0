// Reading Xft.dpi out of the server's resource database text; a server that goes away while a
// connection to it is being opened or its first extension set up.
#include "platform/x11/x11.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/testing.hpp"
#include "platform/x11/xlib.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace qm::x11 {
namespace {

// A connection given up when its server goes away inside Xlib leaves behind what Xlib and
// libXext had allocated in the call the jump left (a graphics context, an extension's record
// of the connection) with no pointer to it. That loss is the price of going on without the
// connection; the leak checker is told to ignore what is allocated while such opens run.
#if defined(__SANITIZE_ADDRESS__)
using AbandonedOpens = __lsan::ScopedDisabler;
#else
struct AbandonedOpens {};
#endif

TEST(XftDpi, ValueOfItsLineElseNinetySix) {
    const struct {
        const char* resources;
        double dpi;
    } cases[] = {
        {"Xft.dpi:\t120\n", 120},
        {"Xcursor.size:\t24\nXft.dpi:\t144.5\nXft.hinting:\t1\n", 144.5},
        {"Xft.dpi: 192", 192},  // the last line without its newline
        {"", 96},
        {"Xcursor.size:\t24\n", 96},
        {"*Xft.dpi:\t120\n", 96},  // only the exact name counts
        {"Xft.dpi:\t0\n", 96},
        {"Xft.dpi:\t-120\n", 96},
        {"Xft.dpi:\tlarge\n", 96},
        {"Xft.dpi:\t10000\n", 96},
        {"Xft.dpi:\t9999\n", 9999},
    };
    for (const auto& c : cases) EXPECT_EQ(xft_dpi_in(c.resources), c.dpi) << c.resources;
}

// Where a session of FakeServer ends.
enum class HangUp {
    AtTheFirstRequest,         // XOpenDisplay, which then waits for the resource database, meets it
    AtTheGenericEventVersion,  // the second round trip of the generic-event extension's set-up
    Never,                     // served until the client closes
};

// An X server that serves one session per entry of `sessions`, one client after the other, on
// the abstract socket of display `number()`. It knows just enough protocol for opening and closing
// a connection and for the first use of MIT-SHM: of the extensions, only MIT-SHM and the generic
// event extension are there. The client meets a closed connection only while it waits for a
// reply, never while it writes.
class FakeServer {
public:
    explicit FakeServer(std::vector<HangUp> sessions) {
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        for (number_ = 4000 + getpid() % 1000; number_ < 6000; ++number_) {
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            const std::string name = "/tmp/.X11-unix/X" + std::to_string(number_);
            std::memcpy(a.sun_path + 1, name.data(), name.size());
            if (bind(fd_, reinterpret_cast<sockaddr*>(&a), socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())) == 0) break;
        }
        listen(fd_, 4);
        thread_ = std::thread([this, sessions = std::move(sessions)] {
            for (HangUp when : sessions) serve_one(when);
        });
    }
    ~FakeServer() {
        thread_.join();
        close(fd_);
    }
    int number() const { return number_; }

private:
    static constexpr unsigned kGenericEvents = 130, kShm = 131;

    static bool read_n(int fd, size_t n) {
        char buf[256];
        while (n > 0) {
            const ssize_t got = read(fd, buf, std::min(n, sizeof buf));
            if (got <= 0) return false;
            n -= size_t(got);
        }
        return true;
    }
    void serve_one(HangUp when) {
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        unsigned char prefix[12];
        if (read(c, prefix, sizeof prefix) == ssize_t(sizeof prefix)) {
            auto pad4 = [](size_t n) { return (n + 3) & ~size_t(3); };
            read_n(c, pad4(prefix[6] | prefix[7] << 8) + pad4(prefix[8] | prefix[9] << 8));  // the authorisation
            const std::string setup = setup_reply();
            if (write(c, setup.data(), setup.size()) != ssize_t(setup.size())) ADD_FAILURE() << "setup not sent";
            if (when == HangUp::AtTheFirstRequest) {
                char request[64];
                if (read(c, request, sizeof request) <= 0) ADD_FAILURE() << "no request after the setup";
            } else {
                serve_requests(c, when);
            }
        }
        close(c);
    }
    // Answers requests (little-endian, numbered from 1) until the client closes or the session's
    // end comes.
    static void serve_requests(int c, HangUp when) {
        std::string in;
        unsigned sequence = 0;
        char buf[4096];
        for (;;) {
            const ssize_t got = read(c, buf, sizeof buf);
            if (got <= 0) return;
            in.append(buf, size_t(got));
            while (in.size() >= 4) {
                const size_t length = size_t(uint8_t(in[2]) | uint8_t(in[3]) << 8) * 4;
                if (length == 0 || in.size() < length) break;
                const std::string request = in.substr(0, length);
                in.erase(0, length);
                ++sequence;
                const unsigned opcode = uint8_t(request[0]);
                if (opcode == kGenericEvents && when == HangUp::AtTheGenericEventVersion) return;
                std::string reply = answer(opcode, request);
                if (reply.empty()) continue;
                reply[2] = char(sequence & 0xff), reply[3] = char(sequence >> 8 & 0xff);
                if (write(c, reply.data(), reply.size()) != ssize_t(reply.size())) return;
            }
        }
    }
    // The 32-byte reply to a request, or nothing for a request without one.
    static std::string answer(unsigned opcode, const std::string& request) {
        std::string r(32, '\0');
        r[0] = 1;
        auto u16 = [&](size_t at, unsigned v) { r[at] = char(v & 0xff), r[at + 1] = char(v >> 8 & 0xff); };
        switch (opcode) {
            case 98: {  // QueryExtension
                const size_t n = uint8_t(request[4]) | uint8_t(request[5]) << 8;
                const std::string name = request.substr(8, n);
                if (name == "Generic Event Extension") r[8] = 1, r[9] = char(kGenericEvents);
                if (name == "MIT-SHM") r[8] = 1, r[9] = char(kShm), r[10] = 65, r[11] = char(130);
                return r;
            }
            case 20:  // GetProperty: none
                return r;
            case 43:  // GetInputFocus: the pointer's root
                r[8] = 1;
                return r;
            case 16:  // InternAtom
                r[8] = char(0x80);
                return r;
            case kGenericEvents:  // QueryVersion 1.0
                u16(8, 1);
                return r;
            default:
                return {};
        }
    }
    // A little-endian setup: one 640x480 screen of depth 24 with one TrueColor visual.
    static std::string setup_reply() {
        std::string body;
        auto u8 = [&](unsigned v) { body.push_back(char(v)); };
        auto u16 = [&](unsigned v) { u8(v & 0xff), u8(v >> 8); };
        auto u32 = [&](uint32_t v) { u16(v & 0xffff), u16(v >> 16); };
        u32(1), u32(0x00200000), u32(0x001fffff), u32(0);  // release, resource id base and mask, motion buffer
        u16(4), u16(0xffff);                               // vendor length, maximum request length
        u8(1), u8(1), u8(0), u8(0), u8(32), u8(32), u8(8), u8(255), u32(0);  // screens, formats, orders, keycodes
        body += "Test";
        u8(24), u8(32), u8(32), u8(0), u32(0);  // the pixmap format
        u32(0x100), u32(0x20), u32(0xffffff), u32(0), u32(0);                // root, colormap, pixels, input mask
        u16(640), u16(480), u16(169), u16(127), u16(1), u16(1), u32(0x21);  // sizes, maps, root visual
        u8(0), u8(0), u8(24), u8(1);                                         // backing store, save unders, depth, depths
        u8(24), u8(0), u16(1), u32(0);                                       // depth 24 with one visual
        u32(0x21), u8(4), u8(8), u16(256), u32(0xff0000), u32(0xff00), u32(0xff), u32(0);
        std::string reply;
        reply.push_back(1), reply.push_back(0), reply.push_back(11), reply.push_back(0), reply.push_back(0), reply.push_back(0);
        reply.push_back(char(body.size() / 4)), reply.push_back(char(body.size() / 4 >> 8));
        return reply + body;
    }

    int fd_ = -1;
    int number_ = 0;
    std::thread thread_;
};

TEST(Connection, ServerGoneDuringTheOpeningIsAnErrorNotTheEnd) {
    FakeServer server({HangUp::AtTheFirstRequest, HangUp::AtTheFirstRequest});
    testing::ScopedEnv display{"DISPLAY", ":" + std::to_string(server.number())};
    // Xlib would end the process here; the open fails instead, and a second try fails the same
    // way (nothing of the first is left locked).
    [[maybe_unused]] const AbandonedOpens abandoned;
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto c = Connection::open();
        ASSERT_FALSE(c) << attempt;
        EXPECT_EQ(c.error().to_string(), "cannot open display :" + std::to_string(server.number()));
    }
}

TEST(Connection, ServerGoneWhileGenericEventsAreSetUpLeavesTheOtherConnectionsWhole) {
    FakeServer server({HangUp::AtTheGenericEventVersion, HangUp::Never});
    testing::ScopedEnv display{"DISPLAY", ":" + std::to_string(server.number())};
    // The server goes away in the middle of the set-up that the first extension used on a
    // connection brings: the open fails, or the first extension finds the connection lost.
    {
        [[maybe_unused]] const AbandonedOpens abandoned;
        auto c = Connection::open();
        if (c) XShmQueryExtension(c->get());
    }
    // The process goes on with X: another connection opens, uses an extension and closes.
    auto c = Connection::open();
    ASSERT_TRUE(c);
    EXPECT_TRUE(XShmQueryExtension(c->get()));
}

}  // namespace
}  // namespace qm::x11
