// Reading the CLIPBOARD selection: one private connection and window per read, one target at a
// time, large answers taken piece by piece (INCR). The owner may be any program, this one's own
// owner thread included.
#include "platform/x11/xlib.hpp"

#include <poll.h>

#include <climits>
#include <cstring>

#include "core/base/log.hpp"
#include "core/image/codec.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "platform/clipboard/payloads.hpp"
#include "platform/clipboard/selection_x11.hpp"
#include "platform/x11/x11.hpp"

namespace qm::clipboard {

namespace x11sel {

bool wait_event(Display* d, Clock::time_point deadline, const std::function<bool(const XEvent&)>& want, XEvent& out) {
    for (;;) {
        while (XPending(d) > 0) {
            XNextEvent(d, &out);
            if (want(out)) return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, int(std::min<long long>(left, 1000)));
    }
}

}  // namespace x11sel

namespace {

constexpr const char* kLog = "quillmark_platform::clipboard";

// A whole property as bytes (32-bit items as 4-byte values), deleted after reading. None when
// it is missing or larger than the read limit.
struct Property {
    Atom type = None;
    int format = 0;
    std::vector<uint8_t> bytes;
};

std::optional<Property> take_property(Display* d, Window w, Atom prop) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, prop, 0, long(kMaxReadBytes / 4), True, AnyPropertyType, &type, &format, &items,
                           &after, &data) != Success)
        return std::nullopt;
    Property p;
    p.type = type;
    p.format = format;
    if (data && after == 0) {
        if (format == 32) {
            // Xlib hands 32-bit items over as longs.
            const long* v = reinterpret_cast<const long*>(data);
            p.bytes.resize(items * 4);
            for (unsigned long i = 0; i < items; ++i) {
                const uint32_t x = uint32_t(v[i]);
                std::memcpy(p.bytes.data() + i * 4, &x, 4);
            }
        } else {
            p.bytes.assign(data, data + items * std::size_t(format / 8));
        }
    }
    if (data) XFree(data);
    if (after != 0 || type == None) return std::nullopt;
    return p;
}

struct Reader {
    x11::Connection conn;
    Display* d = nullptr;
    Window win = 0;
    Atom prop = None;

    static std::optional<Reader> open() {
        auto c = x11::Connection::open();
        if (!c) return std::nullopt;
        Reader r;
        r.conn = std::move(*c);
        r.d = r.conn.get();
        r.win = XCreateSimpleWindow(r.d, DefaultRootWindow(r.d), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(r.d, r.win, PropertyChangeMask);
        r.prop = XInternAtom(r.d, "QUILLMARK_CLIPBOARD_READ", False);
        return r;
    }
    ~Reader() {
        if (d && win) XDestroyWindow(d, win);
    }
    Reader() = default;
    Reader(Reader&& o) noexcept : conn(std::move(o.conn)), d(o.d), win(o.win), prop(o.prop) { o.d = nullptr; }

    std::optional<Property> convert(const char* target_name, std::chrono::milliseconds timeout) {
        const x11sel::Atoms atoms(d);
        const Atom target = XInternAtom(d, target_name, False);
        XDeleteProperty(d, win, prop);
        XConvertSelection(d, atoms.clipboard, target, prop, win, CurrentTime);
        XFlush(d);
        XEvent ev;
        auto deadline = x11sel::Clock::now() + timeout;
        const bool got = x11sel::wait_event(
            d, deadline,
            [&](const XEvent& e) {
                return e.type == SelectionNotify && e.xselection.requestor == win &&
                       e.xselection.selection == atoms.clipboard;
            },
            ev);
        if (!got || ev.xselection.property == None) return std::nullopt;
        auto first = take_property(d, win, prop);
        if (!first || first->type != atoms.incr) return first;

        // INCR: the owner sends pieces, each after we delete the previous one; an empty piece
        // ends the transfer. Every piece restarts the clock, so a slow owner of a large image is
        // waited for while a stalled one is given up on.
        Property whole;
        whole.format = 8;
        for (;;) {
            deadline = x11sel::Clock::now() + timeout;
            const bool more = x11sel::wait_event(
                d, deadline,
                [&](const XEvent& e) {
                    return e.type == PropertyNotify && e.xproperty.window == win && e.xproperty.atom == prop &&
                           e.xproperty.state == PropertyNewValue;
                },
                ev);
            if (!more) return std::nullopt;
            auto piece = take_property(d, win, prop);
            if (!piece) return std::nullopt;
            if (piece->bytes.empty()) return whole;
            whole.type = piece->type;
            if (piece->bytes.size() > kMaxReadBytes - whole.bytes.size()) {
                log::warn(kLog, "clipboard data of {} is larger than {} bytes; ignored", target_name, kMaxReadBytes);
                return std::nullopt;
            }
            whole.bytes.insert(whole.bytes.end(), piece->bytes.begin(), piece->bytes.end());
        }
    }
};

bool is_png(std::span<const uint8_t> b) {
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return b.size() >= 8 && std::memcmp(b.data(), sig, 8) == 0;
}

// The PNG's pixel count from its header, so an image that would need more than the read
// limit once decoded is refused before decoding.
bool png_fits(std::span<const uint8_t> b) {
    if (b.size() < 24) return false;
    const auto be = [&](std::size_t at) {
        return uint64_t(b[at]) << 24 | uint64_t(b[at + 1]) << 16 | uint64_t(b[at + 2]) << 8 | b[at + 3];
    };
    const uint64_t w = be(16), h = be(20);
    return w > 0 && h > 0 && w <= kMaxReadBytes / 4 / h;
}

}  // namespace

std::optional<std::vector<uint8_t>> read_target(std::string_view target, std::chrono::milliseconds timeout) {
    auto r = Reader::open();
    if (!r) return std::nullopt;
    auto p = r->convert(std::string(target).c_str(), timeout);
    if (!p) return std::nullopt;
    return std::move(p->bytes);
}

std::vector<std::string> read_targets() {
    std::vector<std::string> out;
    auto r = Reader::open();
    if (!r) return out;
    auto p = r->convert("TARGETS", std::chrono::seconds(2));
    if (!p || p->format != 32) return out;
    for (std::size_t i = 0; i + 4 <= p->bytes.size(); i += 4) {
        uint32_t a;
        std::memcpy(&a, p->bytes.data() + i, 4);
        x11::ErrorTrap trap(r->d);
        char* name = XGetAtomName(r->d, a);
        if (trap.sync_error() == 0 && name) out.emplace_back(name);
        if (name) XFree(name);
    }
    return out;
}

std::optional<std::string> read_text() {
    auto r = Reader::open();
    if (!r) return std::nullopt;
    for (const char* t : {"UTF8_STRING", "text/plain;charset=utf-8"})
        if (auto p = r->convert(t, std::chrono::seconds(2))) return text_from_utf8(p->bytes);
    if (auto p = r->convert("STRING", std::chrono::seconds(2))) return text_from_latin1(p->bytes);
    return std::nullopt;
}

std::optional<Rgba> read_image() {
    auto r = Reader::open();
    if (!r) return std::nullopt;
    if (auto p = r->convert("image/png", std::chrono::seconds(5))) {
        // Only a real PNG is decoded under this name; anything else falls through to the bitmap.
        if (is_png(p->bytes) && png_fits(p->bytes)) {
            if (auto img = image::decode(p->bytes)) return std::move(*img);
        }
    }
    if (auto p = r->convert("image/bmp", std::chrono::seconds(5))) return read_bmp_file(p->bytes);
    return std::nullopt;
}

}  // namespace qm::clipboard
