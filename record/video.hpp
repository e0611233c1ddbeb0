// Inside the recorder: what the "record-video" thread is given and reports, and the slot
// filling of its frame loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/channel.hpp"
#include "core/geom/geom.hpp"
#include "record/capture.hpp"
#include "record/cursor_sprite.hpp"
#include "record/overlay.hpp"
#include "record/recorder.hpp"
#include "record/webcam_frame.hpp"

namespace qm::recorder {

struct VideoReady {
    std::shared_ptr<SharedEncoder> encoder;
    std::string encoder_name;
    const char* capture_backend = "";
    uint32_t fps = 0;
};
// The ready message, or the error text of a failed set-up.
using ReadyMessage = std::variant<VideoReady, std::string>;

struct VideoJob {
    RecordOptions options;
    std::filesystem::path temp_path;
    std::shared_ptr<RecordingShared> shared;
    Sender<ReadyMessage> ready;
    PxRect region;  // origin and even width and height
    uint32_t fps = 30;
    bool has_audio = false;
    webcam::FrameSlot webcam_slot;
    std::shared_ptr<std::atomic<bool>> ended;  // set when the thread is done
};

void video_thread(VideoJob job);

// Slot n of the grid in 100 ns units: n * 10^7 / fps, rounded down.
int64_t slot_time(uint64_t n, uint64_t fps);

enum class WriteMode { Composed, Full, CursorOnly, Repeat };

// What the frame writer remembers between calls.
struct WriteMemory {
    bool any_written = false;
    bool written_since_open = false;
    uint64_t last_frame_number = 0;
    bool last_composed = false;
    bool last_had_cursor = false;
    uint64_t last_cursor = 0;
    uint64_t last_monitor = 0;
    int32_t last_sprite_x = 0;
    int32_t last_sprite_y = 0;
    PxRect last_box;
    std::optional<capture::CursorSprite> sprite;
    std::vector<uint8_t> scratch;
    std::vector<uint8_t> canvas;  // the composition canvas, width x height x 4
    WriteMode last_mode = WriteMode::Full;
    // Counts per mode, for the log at the end.
    uint64_t mode_counts[4] = {0, 0, 0, 0};
};

// What the frame writer draws over the screen in one turn.
struct OverlayInputs {
    const overlay::OverlayState* state = nullptr;
    const overlay::OverlayMetrics* metrics = nullptr;
    const overlay::ChipFont* font = nullptr;  // none: no chips
    webcam::FrameSlot webcam;
    Duration active{0};  // the turn's recording time
    bool show_clicks = false, show_keys = false, webcam_visible = false;

    // Whether anything would be drawn: a young click mark, a visible chip, a webcam frame.
    bool needed() const;
    // Whether the overlays at time b look as they do at time a, when no input came between:
    // no ring is young at either, and the chip is fully shown at both or gone at both.
    bool same_look(Duration a, Duration b) const;
};

// An input event taken from the hook, held until the frame slots reach its recording time.
struct PendingInput {
    Duration at{0};
    std::function<void(overlay::OverlayState&)> apply;
};
using PendingInputs = std::deque<PendingInput>;

// The recording time of slot n: n * 10^9 / fps ns, rounded down.
Duration slot_active(uint64_t n, uint64_t fps);

// Fills the due slots first..target - 1 (first < target) with one picture, written as one sample
// that lasts them all; returns target.
Result<uint64_t> fill_slots(uint64_t first, uint64_t target, uint32_t fps, capture::ScreenCapture& capture,
                            SharedEncoder& encoder, RecordingShared& shared, WriteMemory& mem, uint32_t width,
                            uint32_t height, const OverlayInputs& overlays = {});
// Fills the due slots first..target - 1 as fill_slots does, each with the overlays as they stood
// at its own time: a turn that comes late, on a busy machine, still shows a chip or a ring in
// the slots that fell in its life. The events of `pending` (in time order) go into `state` as
// the slots pass their times; the later ones wait for the next call. Neighbouring slots that
// look alike share one frame. `overlays.state` is `state`.
Result<uint64_t> fill_slots_in_time(uint64_t first, uint64_t target, uint32_t fps, capture::ScreenCapture& capture,
                                    SharedEncoder& encoder, RecordingShared& shared, WriteMemory& mem,
                                    uint32_t width, uint32_t height, OverlayInputs overlays,
                                    overlay::OverlayState& state, PendingInputs& pending);
// Takes the events of `pending` up to time t into `state`.
void take_pending(overlay::OverlayState& state, PendingInputs& pending, Duration t);
// Writes the current frame again, as one sample, for the slots first..target - 1 (a still screen,
// the tail at stop).
Status repeat_slots(uint64_t first, uint64_t target, uint32_t fps, SharedEncoder& encoder, RecordingShared& shared);

namespace testing {
// Replaces the desktop under the recordings' screen capture (none: the X11 one).
void set_capture_hooks(std::function<capture::CaptureHooks()> make);
}  // namespace testing

}  // namespace qm::recorder
