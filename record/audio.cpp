// Audio sources: the capture thread, its device-loss loop, and the watcher.
#include "record/audio.hpp"

#include <atomic>
#include <chrono>

#include "core/base/channel.hpp"
#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "record/thread_top.hpp"

namespace qm::audio {
namespace {

constexpr const char* kTarget = "quillmark_record::audio";
using std::chrono::milliseconds;

// The first report of a capture thread to spawn_capture: {true, ""} once the device is open, or
// {false, text} when it could not be opened or the thread failed.
struct StartReply {
    bool ok = false;
    std::string text;
};

// Everything the capture thread needs, moved into it whole. The shared pointers keep the ring, the
// flag and the error slot alive for as long as the thread runs, even when it has been detached.
struct CaptureJob {
    AudioSourceKind kind;
    AudioRing ring;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::mutex> error_mu;
    // Holds the first failure only: each writer checks under error_mu that it is still empty.
    std::shared_ptr<std::optional<std::string>> error_slot;
    Sender<StartReply> started;
};

void capture_thread(CaptureJob job) {
    auto stream = open_endpoint(job.kind);
    if (!stream) {
        const std::string text = stream.error().to_string();
        // The send fails once spawn_capture has dropped its receiver, so the failure then goes to
        // the log and the slot instead.
        if (!job.started.send(StartReply{false, text})) {
            log::error(kTarget, "audio capture failed: {}", text);
            std::lock_guard g(*job.error_mu);
            if (!*job.error_slot) *job.error_slot = "audio capture failed: " + text;
        }
        return;
    }
    job.started.send(StartReply{true, {}});
    job.started = Sender<StartReply>();

    std::unique_ptr<pulse::CaptureStream> s = std::move(*stream);
    std::vector<float> converted, resampled;
    for (;;) {
        const pulse::StreamFormat format = s->stream_format();
        // A new resampler for each opened stream: the rate may have changed, and samples from
        // before the gap must not blend into those after it.
        SincResampler resampler(format.rate);
        Status lost;
        while (!job.stop->load()) {
            auto got = s->read([&](const pulse::Packet& p) {
                if (p.frames == 0) return;
                converted.clear();
                convert_packet(p.data, p.frames, format.channels, format.format, false, converted);
                resampled.clear();
                resampler.process(converted, resampled);
                // A block can yield nothing, because the resampler waits for frames ahead of its
                // position: at 44100 Hz the first output needs 13 input frames.
                if (!resampled.empty()) append(*job.ring, resampled);
            });
            if (!got) {
                lost = std::move(got).error();
                break;
            }
            if (!*got) std::this_thread::sleep_for(milliseconds(5));
        }
        // Closes the old stream before any reopening, and also on the way out after a stop.
        s.reset();
        if (lost) return;  // stopped

        log::warn(kTarget, "audio capture {} lost its device, retrying: {}", job.kind.debug_text(),
                  lost.error().to_string());
        // The flag is checked on both sides of the sleep, so a stop during the wait does not open
        // the device again. A join can therefore take about 500 ms here.
        for (;;) {
            if (job.stop->load()) return;
            std::this_thread::sleep_for(milliseconds(500));
            if (job.stop->load()) return;
            auto again = open_endpoint(job.kind);
            if (again) {
                s = std::move(*again);
                log::info(kTarget, "audio capture {} is back", job.kind.debug_text());
                break;
            }
            log::debug(kTarget, "audio capture {} still unavailable: {}", job.kind.debug_text(),
                       again.error().to_string());
        }
    }
}

// The watcher: hands a failure of the capture thread on as the recording's problem, and stops
// and joins that thread once the recording's audio stops.
void watch(recorder::RecordingShared& shared, std::atomic<bool>& stop, std::mutex& error_mu,
           std::optional<std::string>& error_slot, std::thread& capture) {
    while (!shared.stop_audio.load()) {
        std::optional<std::string> text;
        {
            // The text is copied under the lock, so set_problem runs without holding it.
            std::lock_guard g(error_mu);
            text = error_slot;
        }
        if (text) {
            shared.set_problem(*text);
            break;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    // The flag must be set before the join, since the capture loops end only when they see it.
    stop.store(true);
    if (capture.joinable()) capture.join();
}

}  // namespace

std::string AudioSourceKind::debug_text() const {
    if (type == Type::Loopback) return "Loopback";
    return name ? "Microphone(Some(\"" + *name + "\"))" : "Microphone(None)";
}

Result<std::unique_ptr<pulse::CaptureStream>> open_endpoint(const AudioSourceKind& kind) {
    bool fell_back = false;
    auto s = pulse::CaptureStream::open(kind.type == AudioSourceKind::Type::Loopback, kind.name, fell_back);
    // Reading the name relies on fell_back being set only when a name was asked for. The warning
    // comes before the error check, so it is logged even if the default device fails too.
    if (fell_back) log::warn(kTarget, "microphone {} not found, using the default device", *kind.name);
    if (!s) return std::move(s).error();
    const auto& format = (*s)->stream_format();
    log::info(kTarget, "audio capture {}: {} Hz, {} ch, {}", kind.debug_text(), format.rate, format.channels,
              format_name(format.format));
    return s;
}

Result<std::thread> spawn_capture(const AudioSourceKind& kind, AudioRing ring,
                                  std::shared_ptr<recorder::RecordingShared> shared) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto error_mu = std::make_shared<std::mutex>();
    auto error_slot = std::make_shared<std::optional<std::string>>();
    auto [tx, rx] = channel<StartReply>();
    std::thread capture;
    try {
        capture = spawn_named("record-audio-" + kind.debug_text(),
                              [job = CaptureJob{kind, std::move(ring), stop, error_mu, error_slot, std::move(tx)}]() mutable {
                                  // These copies are taken first because job is moved into
                                  // capture_thread and is no longer usable when the failure
                                  // handler runs.
                                  const auto started = job.started;
                                  const auto error_mu = job.error_mu;
                                  const auto error_slot = job.error_slot;
                                  recorder::run_thread_top("audio capture", [&] { capture_thread(std::move(job)); },
                                                           [&](std::string text) {
                                                               // Reported as the thread reports a
                                                               // failed device.
                                                               if (started.send(StartReply{false, text})) return;
                                                               // Nobody is waiting for a start reply any more, so
                                                               // the text goes where the watcher polls for it.
                                                               std::lock_guard g(*error_mu);
                                                               if (!*error_slot) *error_slot = std::move(text);
                                                           });
                              });
    } catch (const std::system_error& e) {
        return std::move(Error::from_code(e.code()).context("spawn audio thread"));
    }
    StartReply reply;
    const RecvStatus got = rx.recv_timeout(reply, std::chrono::seconds(10));
    rx = Receiver<StartReply>();  // a later report finds nobody waiting
    if (got != RecvStatus::Value) {
        // The open may still be blocking, so the thread is detached rather than joined. If the
        // device opens later, the thread sees the flag before its first read and ends.
        stop->store(true);
        capture.detach();
        return Error("audio device initialisation timed out");
    }
    if (!reply.ok) {
        // This join is short, as the thread has nothing left to do after a failed reply. A
        // std::thread destroyed while joinable would terminate the program.
        capture.join();
        return Error(reply.text);
    }
    // Shared so that both the watcher and the catch block below can reach the handle, which cannot
    // be copied.
    auto held = std::make_shared<std::thread>(std::move(capture));
    try {
        return spawn_named("record-audio-watch", [shared = std::move(shared), stop, error_mu, error_slot, held] {
            recorder::run_thread_top("audio watcher", [&] { watch(*shared, *stop, *error_mu, *error_slot, *held); },
                                     [&](std::string text) {
                                         shared->set_problem(std::move(text));
                                         stop->store(true);
                                         // If watch failed after its own join, the thread is no
                                         // longer joinable and a second join would throw.
                                         if (held->joinable()) held->join();
                                     });
        });
                std::optional<std::string> text;
                {
                    std::lock_guard g(*error_mu);
                    text = *error_slot;
                }
    } catch (const std::system_error&) {
        stop->store(true);
        // With no watcher to join it, the capture thread is left to end by itself on the stop
        // flag.
        held->detach();
        return Error("spawn audio watcher");
    }
}

std::vector<std::string> list_microphones() { return pulse::list_sources(); }

}  // namespace qm::audio
