// The trim window's preview and filmstrip threads over the recording engine's frame reader.
#include "app/record_ui/trim_workers.hpp"

#include <cmath>

#include "app/shell_command/shell_command.hpp"
#include "core/base/log.hpp"
#include "record/reader.hpp"

namespace qm::record_ui {
namespace {
constexpr const char* kTarget = "quillmark::record_ui";
}

// Thumbnails are taken as 56 units high over a strip 520 wide, rounded up so they cover it:
// 1920x1080 gives about 99.6 wide, 5.2 of them, so 6. The aspect floor of 0.2 also keeps a zero
// width from dividing by zero.
uint64_t filmstrip_count(uint32_t width, uint32_t height) {
    if (height == 0) return 6;
    const float aspect = float(width) / float(height);
    const float thumb = std::max(aspect, 0.2f) * 56.0f;
    const float count = std::ceil(520.0f / std::max(thumb, 8.0f));
    return std::clamp<uint64_t>(static_cast<uint64_t>(count), 3, 24);
}

void trim_preview_worker(PreviewWorker w) {
    while (true) {
        std::chrono::nanoseconds at{};
        if (w.requests.recv(at) != RecvStatus::Value) return;
        // Only the newest of the requests that queued up behind the last decode is served.
        std::chrono::nanoseconds newer{};
        while (w.requests.try_recv(newer) == RecvStatus::Value) at = newer;
        auto frame = mfread::grab_frame(w.path, at, kPreviewMaxHeight);
        if (!frame) {
            log::debug(kTarget, "preview frame at {} failed: {}", duration_text(at), frame.error().to_string());
            // A failed decode skips both the send and the repaint but keeps the thread, so a later
            // request can still succeed.
            continue;
        }
        if (!w.frames.send(std::move(*frame))) return;
        // Called after the send, so the frame is already in the channel when the GUI loop wakes.
        if (w.gui) w.gui();
    }
}

void trim_filmstrip_worker(FilmstripWorker w) {
    auto frames = mfread::extract_frames(w.path, static_cast<uint32_t>(w.count), kThumbnailMaxHeight);
    if (frames)
        (void)w.frames.send(std::move(*frames));
    else
        log::warn(kTarget, "filmstrip failed: {}", frames.error().to_string());
    // Runs on failure as well, so the window also gets a redraw when no strip arrives.
    if (w.gui) w.gui();
}

}  // namespace qm::record_ui
