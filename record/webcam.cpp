// The "record-webcam" thread and its start and stop.
#include "record/webcam.hpp"

#include <mutex>

#include "core/base/channel.hpp"
#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "record/thread_top.hpp"

namespace qm::webcam {
namespace {

// Reads a webcam on its own thread and keeps just the newest picture in a shared slot, where each
// frame replaces the one before. The starter blocks until the thread sends one init message, empty
// once frames can flow or else the error text. After that the two sides share the slot under its
// mutex and two atomic flags: `stop` asks the thread to finish, `ended` tells that it has.
// Destroying or overwriting a reader stops its thread.
constexpr const char* kTarget = "quillmark_record::webcam";
using std::chrono::milliseconds;

std::mutex g_devices_mu;
std::function<std::vector<std::unique_ptr<v4l2::V4l2Device>>()> g_devices;

// The init message: empty for success, else the error text.
using InitMessage = std::optional<std::string>;

// Ends without error on a stop request or the end of the stream; a failed read ends it with an
// error. The 100 ms read timeout lets the loop look at `stop` even when no frame comes.
Status read_frames(v4l2::V4l2Device& cam, uint32_t width, uint32_t height, const FrameSlot& slot,
                   const std::atomic<bool>& stop) {
    std::vector<uint8_t> bgr;
    while (!stop.load()) {
        const v4l2::ReadStatus st = QM_TRY_CTX(cam.read(bgr, milliseconds(100)), "webcam ReadSample");
        if (st == v4l2::ReadStatus::End) return {};
        if (st == v4l2::ReadStatus::Timeout) continue;
        auto pixels = copy_frame_bytes(bgr, width, height);
        if (!pixels) {
            log::debug(kTarget, "webcam frame skipped: {}", pixels.error().to_string());
            continue;
        }
        // Built before the lock is taken, so whoever shares the slot waits for a move and not for
        // the pixel copy.
        WebcamFrame frame{std::move(*pixels), width, height};
        std::lock_guard g(slot->mu);
        slot->frame = std::move(frame);
    }
    return {};
}

void reader_thread(std::optional<std::string> device, FrameSlot slot, std::shared_ptr<std::atomic<bool>> stop,
                   Sender<InitMessage> init) {
    auto run = [&]() -> Status {
        auto devices = QM_TRY(enumerate_devices());
        if (devices.empty()) return Error("no webcam found");
        // Points into `devices`, which must stay alive until read_frames returns.
        v4l2::V4l2Device* cam = devices.front().get();
        if (device) {
            auto it = std::find_if(devices.begin(), devices.end(), [&](auto& d) { return d->name() == *device; });
            if (it != devices.end()) cam = it->get();
            else log::warn(kTarget, "webcam \"{}\" not found, using the first device", *device);
        }
        auto formats = QM_TRY_CTX(cam->formats(), "webcam source reader");
        // A refused format is no error: the frame size comes from start_bgr24, not from the format
        // asked for.
        if (auto pick = choose_format(formats)) (void)cam->set_format(formats[*pick]);
        const auto [w, h] = QM_TRY_CTX(cam->start_bgr24(), "webcam RGB32 output");
        if (w == 0 || h == 0) return Error("webcam reports no frame size");
        init.send(InitMessage{});
        // With the sender emptied, `stopped` logs later errors instead of sending a second init
        // message.
        init = Sender<InitMessage>();
        return read_frames(*cam, w, h, slot, *stop);
    };
    auto stopped = [&](const std::string& text) {
        if (!init || !init.send(InitMessage{text})) log::warn(kTarget, "webcam stopped: {}", text);
    };
    recorder::run_thread_top("webcam reader", [&] {
        if (auto st = run(); !st) stopped(st.error().to_string());
    }, stopped);
    // Clears the last picture, so that the slot doesn't go on showing a frozen frame once the
    // reader is gone.
    std::lock_guard g(slot->mu);
    slot->frame.reset();
}

}  // namespace

// Picks the narrowest format at least 640 wide, the first one on a tie: widths 320, 1280, 640 give
// index 2. With none that wide the result is empty and the device keeps its own format.
std::optional<std::size_t> choose_format(const std::vector<v4l2::V4l2Format>& formats) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < formats.size(); ++i) {
        if (formats[i].width < 640) continue;
        if (!best || formats[i].width < formats[*best].width) best = i;
    }
    return best;
}

// Widens tightly packed 3-byte pixels to 4 bytes with an opaque alpha: a 2x1 frame needs 6 bytes
// and gives 8, with 255 at offsets 3 and 7. Extra input bytes are ignored.
Result<std::vector<uint8_t>> copy_frame_bytes(const std::vector<uint8_t>& bgr, uint32_t width, uint32_t height) {
    const std::size_t pixels = std::size_t(width) * height;
    if (bgr.size() < pixels * 3)
        return Error("frame of " + std::to_string(bgr.size()) + " bytes is too short for " + std::to_string(width) + "x" +
                     std::to_string(height));
    std::vector<uint8_t> out(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        out[4 * i] = bgr[3 * i];
        out[4 * i + 1] = bgr[3 * i + 1];
        out[4 * i + 2] = bgr[3 * i + 2];
        out[4 * i + 3] = 255;
    }
    return out;
}

Result<std::vector<std::unique_ptr<v4l2::V4l2Device>>> enumerate_devices() {
    {
        std::lock_guard g(g_devices_mu);
        // Runs with the mutex held, so the replacement must not call set_devices itself.
        if (g_devices) return g_devices();
    }
    return v4l2::open_devices();
}

std::vector<std::string> list_webcams() {
    auto devices = enumerate_devices();
    if (!devices) return {};
    std::vector<std::string> out;
    for (auto& d : *devices) out.push_back(d->name());
    return out;
}

Result<WebcamReader> spawn_reader(std::optional<std::string> device, FrameSlot slot) {
    WebcamReader r;
    r.stop = std::make_shared<std::atomic<bool>>(false);
    r.ended = std::make_shared<std::atomic<bool>>(false);
    auto [tx, rx] = channel<InitMessage>();
    try {
        // The thread owns copies of the slot and both flags, so it can outlive the WebcamReader
        // when detached.
        r.thread = spawn_named("record-webcam", [device, slot, stop = r.stop, ended = r.ended, tx = std::move(tx)]() mutable {
            reader_thread(device, slot, stop, std::move(tx));
            ended->store(true);
        });
    } catch (const std::system_error& e) {
        return std::move(Error::from_code(e.code()).context("spawn webcam thread"));
    }
    InitMessage msg;
    const RecvStatus got = rx.recv_timeout(msg, std::chrono::seconds(15));
    rx = Receiver<InitMessage>();
    if (got != RecvStatus::Value) {
        r.stop->store(true);
        // The thread may be stuck opening the device, so it isn't joined; if it gets through
        // later, it sees `stop` before its first read.
        r.thread->detach();
        r.thread.reset();
        return Error("webcam initialisation timed out");
    }
    if (msg) {
        r.thread->join();
        r.thread.reset();
        return Error(*msg);
    }
    return r;
}

// Waits up to 2 s by polling `ended`, as std::thread has no timed join. A reader without a thread
// returns at once, so a second call does no harm.
void stop_reader(WebcamReader& r) {
    if (r.stop) r.stop->store(true);
    if (!r.thread || !r.thread->joinable() || !r.ended) {
        r.thread.reset();
        return;
    }
    std::thread t = std::move(*r.thread);
    r.thread.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!r.ended->load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
    if (r.ended->load()) {
        t.join();
        return;
    }
    log::warn(kTarget, "webcam reader still busy after {}; not waiting", "2s");
    t.detach();
}

WebcamReader::WebcamReader(WebcamReader&& o) noexcept
    : stop(std::move(o.stop)), thread(std::move(o.thread)), ended(std::move(o.ended)) {
    // A moved-from optional still holds an empty thread; the reset leaves it with none.
    o.thread.reset();
}

WebcamReader& WebcamReader::operator=(WebcamReader&& o) noexcept {
    if (this != &o) {
        // Our own thread must be stopped first: assigning over a joinable std::thread terminates
        // the program.
        stop_reader(*this);
        stop = std::move(o.stop);
        thread = std::move(o.thread);
        ended = std::move(o.ended);
        o.thread.reset();
    }
    return *this;
}

WebcamReader::~WebcamReader() { stop_reader(*this); }

namespace testing {
void set_devices(std::function<std::vector<std::unique_ptr<v4l2::V4l2Device>>()> make) {
    std::lock_guard g(g_devices_mu);
    g_devices = std::move(make);
}
}  // namespace testing

}  // namespace qm::webcam
