// The screen frame source of one recording: the recorded region as one BGRA canvas that every
// monitor the region touches paints its part into, brought up to date once per loop turn
// (`next_frame`) and copied into one of two read-back slots for the frame writer (`read_back`).
// Parts that no monitor covers, or that have not delivered yet, are opaque black.
//
// A part is read only when the display server reported a change in it; a part that stays
// silent while the screen changes is caught by probe grabs and then grabbed directly.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/geom/geom.hpp"
#include "core/image/rgba.hpp"
#include "platform/capture/monitors.hpp"
#include "platform/recording/recording.hpp"

namespace qm::capture {

using RecClock = std::chrono::steady_clock;
using RecInstant = RecClock::time_point;

// The captured display was disconnected or changed; the frame loop reopens the capture.
Error display_lost();
bool is_display_lost(const Error& e);

// "PxRect { x: 0, y: 0, w: 640, h: 480 }"
std::string debug_rect(const PxRect& r);

struct CaptureTick {
    uint32_t changed_outputs = 0;  // outputs whose new picture reached the canvas
    uint32_t superseded = 0;       // further change reports folded into the same read
};

struct OutputCapture {
    screenrec::SourcePart part;
    RecInstant opened_at{};
    RecInstant last_dup_frame_at{};
    RecInstant next_gdi_probe_at{};
    RecInstant last_gdi_at{};
    RecInstant gdi_retry_at{};
    std::optional<std::vector<uint8_t>> gdi_last;  // last probe picture (RGBA)
    uint64_t dup_frames = 0;                        // pictures read on a change report
    uint64_t gdi_frames = 0;                        // pictures taken from probe grabs
    bool gdi_fallback = false;
    bool gdi_failing = false;
    bool has_picture = false;
    bool fresh_picture = false;
};

struct ReadbackSlot {
    std::vector<uint8_t> pixels;
    bool filled = false;
    uint64_t frame_number = 0;
    RecInstant copied_at{};
};

// A read-back slot as the frame writer reads it: the whole region, top row first, B, G, R, A.
struct MappedFrame {
    int slot = 0;
    const uint8_t* data = nullptr;
    uint32_t pitch = 0;
    uint64_t frame_number = 0;
};

// What the capture uses of the desktop; the defaults are the X11 layer's, tests give fakes.
struct CaptureHooks {
    std::function<std::vector<monitors::Monitor>()> monitors;
    std::function<Result<std::unique_ptr<screenrec::RegionReader>>(std::vector<screenrec::SourcePart>)> open_reader;
    std::function<Result<Rgba>(PxRect)> probe;  // the plain grab of a rectangle
    std::function<RecInstant()> now;
    std::function<void()> lend;                 // take the capture session's lease
    std::function<void()> give_back;            // and return it
    static CaptureHooks desktop();
};

class ScreenCapture {
public:
    static Result<std::unique_ptr<ScreenCapture>> open(PxRect region, bool cursor, uint32_t fps,
                                                       CaptureHooks hooks = CaptureHooks::desktop());
    ~ScreenCapture();
    ScreenCapture(const ScreenCapture&) = delete;
    ScreenCapture& operator=(const ScreenCapture&) = delete;

    Result<CaptureTick> next_frame();
    // The next update reads every part whatever the change reports say: a picture taken after
    // this call, not one kept from before it (the recording's first frame).
    void read_all_next() { read_all_ = true; }
    Result<MappedFrame> read_back(uint32_t max_reuse_age_ns);
    Result<MappedFrame> map_slot(int slot);
    void unmap_slot(int) {}

    std::vector<OutputCapture>& outputs() { return outputs_; }
    uint64_t frame_counter() const { return frame_counter_; }
    std::optional<int> last_mapped() const { return last_mapped_; }
    bool draw_cursor() const { return draw_cursor_; }
    const char* backend() const { return backend_; }
    PxRect region() const { return region_; }
    std::chrono::nanoseconds frame_interval() const { return frame_interval_; }
    // The cursor's identity and hotspot, and the monitor it is on (its handle).
    struct Cursor {
        screenrec::CursorState state;
        uint64_t monitor = 0;
    };
    std::optional<Cursor> cursor();

private:
    ScreenCapture() = default;
    void use_picture(OutputCapture& out, const uint8_t* rgba, std::size_t stride);
    void probe_part(OutputCapture& out, RecInstant now, CaptureTick& tick);

    CaptureHooks hooks_;
    std::unique_ptr<screenrec::RegionReader> reader_;
    std::vector<OutputCapture> outputs_;
    std::vector<monitors::Monitor> monitors_;
    std::chrono::nanoseconds frame_interval_{0};
    std::vector<uint8_t> canvas_;
    std::array<ReadbackSlot, 2> readback_;
    const char* backend_ = "";
    uint64_t frame_counter_ = 0;
    std::optional<int> last_mapped_;
    PxRect region_;
    bool draw_cursor_ = false;
    bool read_all_ = true;  // the first update, or one asked for by read_all_next
    bool holds_lease_ = false;
};

}  // namespace qm::capture
