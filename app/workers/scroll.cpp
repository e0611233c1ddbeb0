// The scrolling-capture job: the drive loop over the desktop, progress and one final message.
#include <thread>

#include "app/workers/jobs.hpp"
#include "core/base/log.hpp"
#include "platform/capture/monitors.hpp"
#include "platform/capture/screen.hpp"
#include "platform/input/input.hpp"
#include "stitch/drive/drive.hpp"

namespace qm::workers {

// Runs one scrolling capture on the calling thread: scroll_capture fills drive::Ports with
// callbacks for screen, wheel, clock, signal and progress, then blocks in drive::run until the
// loop ends. scroll_finished turns the outcome into the closing message, which is sent after the
// run's progress messages.
WorkerMsg::ScrollFinished scroll_finished(SourceInfo source, drive::Outcome outcome) {
    source.scale = outcome.scale;
    // Cancel is tested first, so an outcome that also holds an image still ends as "cancelled" and
    // its pixels are dropped.
    if (outcome.cancelled) return {std::move(source), OrError<Rgba>(std::string("cancelled")), true, false};
    if (outcome.image) {
        // An error beside an image does not fail the capture: the image is delivered, marked
        // partial, and the error's text is not passed on.
        const bool partial = outcome.mismatch || outcome.cut_short || outcome.error.has_value();
        return {std::move(source), OrError<Rgba>(std::move(*outcome.image)), false, partial};
    }
    return {std::move(source), OrError<Rgba>(outcome.error.value_or("no frames were captured")), false, false};
}

void scroll_capture(ScrollJob job, WorkerContext context) {
    drive::Ports ports;
    // The scroll controls may sit inside the region (no room beside it): they stay out of the frames.
    ports.capture = [](PxRect r) { return capture::read_live_rect_without_ours(r); };
    ports.scroll = [](int32_t x, int32_t y, int32_t notches) { input::scroll_at(x, y, notches); };
    ports.monitor_scale = [](int32_t x, int32_t y) -> std::optional<float> {
        if (auto m = monitors::monitor_at(x, y)) return m->scale;
        return std::nullopt;
    };
    ports.sleep = [](drive::Millis d) { std::this_thread::sleep_for(d); };
    ports.now = [] { return drive::Clock::now(); };
    ScrollSignalCell signal = job.signal;
    // The cell is read anew on each call. A null cell or a value other than 1 or 2 means Run.
    ports.signal = [signal] {
        const uint8_t v = signal ? signal->load(std::memory_order_relaxed) : 0;
        return v == 1 ? drive::Signal::Stop : v == 2 ? drive::Signal::Cancel : drive::Signal::Run;
    };
    const WorkerTx& tx = context.tx;
    // Holds a reference into `context`, so these ports must not outlive this call.
    ports.progress = [&tx](uint64_t frames, uint32_t width, uint32_t height) {
        send(tx, WorkerMsg::ScrollProgress{frames, width, height});
    };
    const auto& cfg = context.config.capture;
    auto outcome = drive::run(job.region, drive::Settings{cfg.scroll_max_height, cfg.scroll_delay_ms, cfg.scroll_from_top},
                              ports);
    auto finished = scroll_finished(std::move(job.source), std::move(outcome));
    // Logged before the send, which moves the image away.
    if (const auto* image = std::get_if<Rgba>(&finished.result))
        log::debug("quillmark::workers", "scroll: stitched {}x{}{}", image->width(), image->height(),
                   finished.partial ? ", partial" : "");
    send(tx, std::move(finished));
}

}  // namespace qm::workers
