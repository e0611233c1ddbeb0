// The capture session: for every output of the desktop a "duplication" (on X11 a shared-memory
// reader with damage tracking) and a shadow holding the output's latest picture, so a capture
// reads any rectangle at once. Outputs the duplication cannot serve are read with the plain grab.
// The logic here is portable and runs against a CaptureBackend: the X11 one in the program, a
// scripted one with a fake clock in the tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/geom/geom.hpp"
#include "core/image/rgba.hpp"
#include "platform/capture/monitors.hpp"

namespace qm::capture {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

// The error of a frame read when the duplication lost access to the desktop; answered by
// rebuilding the session.
Error access_lost();
bool is_access_lost(const Error& e);

struct ShadowDesc {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = 0;  // a FormatCode of pixels.hpp
    friend bool operator==(const ShadowDesc&, const ShadowDesc&) = default;
};

enum class RefreshOutcome { NoFrame = 0, Discarded = 1, Unchanged = 2, Copied = 3 };

// One output's duplication.
class Duplication {
public:
    virtual ~Duplication() = default;
    // Waits up to `timeout_ms` for a new frame. None: no frame came. Otherwise a frame is held
    // until release_frame(), and the value says whether it carries a new desktop image.
    virtual Result<std::optional<bool>> acquire_next_frame(uint32_t timeout_ms) = 0;
    virtual ShadowDesc frame_desc() = 0;
    // Copies the held frame's image into `shadow` (rows of width * bytes-per-pixel bytes).
    virtual Status copy_frame(std::vector<uint8_t>& shadow) = 0;
    virtual void release_frame() = 0;
    // Gives back the memory the duplication holds for its next frame while it is left idle; the
    // next acquire still works.
    virtual void trim() {}
};

struct BackendOutput {
    std::string name;
    PxRect rect;
};

class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;
    // The monitor rectangles in list order.
    virtual std::vector<PxRect> layout() = 0;
    virtual std::vector<monitors::HdrState> hdr_states() = 0;
    // The outputs attached to the desktop; an error fails the session build.
    virtual Result<std::vector<BackendOutput>> outputs() = 0;
    // Duplicates one output; an error makes it served by the plain grab.
    virtual Result<std::unique_ptr<Duplication>> duplicate(const BackendOutput& out, bool hdr) = 0;
    // Called when a session build is over, whatever its outcome.
    virtual void end_build() {}
    // After the idle release: gives the freed picture memory back to the system.
    virtual void trim_devices() {}
    virtual Result<Rgba> grab_gdi(PxRect rect) = 0;
    virtual TimePoint now() = 0;
};

struct OutputState {
    std::string name;
    float sdr_white_nits = 80.0f;
    bool hdr = false;
    std::optional<std::string> last_capture;
    std::optional<ShadowDesc> shadow_desc;
    std::optional<TimePoint> picture_at;
    bool has_picture = false;
    bool primed = false;
    bool stale = true;
    PxRect rect;
    std::unique_ptr<Duplication> duplication;
    std::optional<std::vector<uint8_t>> shadow;
};

struct CaptureSession {
    std::vector<PxRect> layout;
    std::vector<OutputState> outputs;
    TimePoint hdr_checked_at;
    TimePoint last_used;
};

// The process-wide capture state: the session slot, the recorder's lease and the display power
// state. One instance serves the program (`service()`); tests make their own.
class CaptureService {
public:
    explicit CaptureService(std::shared_ptr<CaptureBackend> backend);

    // Reads a rectangle (w, h >= 0); pieces the session cannot serve come from the plain grab.
    // A session that saw no change waits up to `wait_ms` for news of one before it serves its
    // last picture; 0 when the caller knows the server has reported what it drew.
    Result<Rgba> read_screen_rect(PxRect rect, bool live, uint32_t wait_ms = 2);
    void warm_up(uint32_t timeout_ms);
    // Drops every shadow when the session was idle for `idle`; returns how long until a further
    // call could release anything.
    std::chrono::nanoseconds release_idle_shadows(std::chrono::nanoseconds idle);
    void lend_to_recorder();
    void return_from_recorder();
    void drop_session();
    std::vector<std::string> session_status();

    uint64_t lease_count() const { return lease_count_.load(); }
    bool has_session();

    // What thread "capture-rewarm-after-lease" runs; tests run them inline.
    using Spawner = std::function<void(const char* name, std::function<void()> fn)>;
    void set_spawner(Spawner s) { spawner_ = std::move(s); }

    // The session, for tests (the caller must not hold it across other calls).
    template <class Fn>
    void with_session(Fn&& fn) {
        std::lock_guard lock(slot_mu_);
        fn(slot_);
    }

    // Steps of a read or warm-up; public for tests, called with the slot lock held.
    std::optional<CaptureSession> build_session(const char* label);
    std::optional<std::string> session_check();
    Result<RefreshOutcome> refresh_shadow(OutputState& out, uint32_t timeout_ms, bool discard);
    Result<bool> seed_shadow(OutputState& out);
    // Fresh, and the error of the refresh if any.
    std::pair<bool, std::optional<Error>> refresh_output(OutputState& out, uint32_t timeout_ms);

private:
    Result<Rgba> read_locked(PxRect rect, bool live, uint32_t wait_ms);
    struct PieceResult;
    Status serve_piece(OutputState& out, PxRect piece, PxRect rect, bool live, uint32_t wait,
                       std::vector<uint8_t>& dst, std::string& label);
    void spawn(const char* name, std::function<void()> fn);

    std::shared_ptr<CaptureBackend> backend_;
    std::mutex slot_mu_;
    std::optional<CaptureSession> slot_;
    std::atomic<uint64_t> lease_count_{0};
    std::atomic<bool> rewarm_pending_{false};
    std::atomic<bool> warming_up_{false};
    Spawner spawner_;
};

// The program's capture service on the X server.
CaptureService& service();
// The X11 backend (for the program's service and the display tests).
std::shared_ptr<CaptureBackend> make_x11_backend();

}  // namespace qm::capture
