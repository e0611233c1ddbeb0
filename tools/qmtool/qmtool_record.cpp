// qmtool nv12 / record: the recording engine from a shell.
//
//   nv12 IN.png OUT.nv12
//
// writes the NV12 bytes of an even-sized image (luma plane, then interleaved U/V).
//
//   record X,Y,W,H OUT.mp4 [--seconds S] [--fps N] [--bitrate K] [--cursor] [--pause AT:FOR] [--tone HZ]
//          [--system-audio] [--mic [NAME]] [--clicks] [--keys] [--webcam-file FILE [--webcam-size D]]
//
// records the region: prints "ready WxH FPS" once the recording runs, starts the clock and prints
// "started STEADY WALL" (the seconds of the steady and the wall clock at that moment), pauses
// for FOR seconds at AT seconds (wall clock), and finishes after S seconds or at SIGINT,
// printing "finished PATH WxH SECONDS written=N dropped=M" or "error TEXT". --tone writes a
// stereo sine of HZ into the audio track itself; --system-audio and --mic record the sound
// server's default playback and a microphone (by name, else the default one). --clicks and
// --keys show click rings and key chips in the accent colour #7fd36a. --webcam-file shows a
// picture or video file, as a camera would deliver it, in the bottom-right webcam bubble of
// diameter D (160).
//
//   overlay chip LABEL W H OUT.png
//
// draws the key chip of LABEL at full opacity on a black W x H picture.
//   audio list
//
// prints the microphones, one a line.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "core/image/codec.hpp"
#include "record/audio.hpp"
#include "record/convert.hpp"
#include "record/overlay.hpp"
#include "record/webcam.hpp"
#include "record/webcam_file.hpp"
#include "record/recorder.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "qmtool: %s\n", message.c_str());
    return 1;
}

int run_nv12(qmtool::Args args) {
    if (args.size() != 2) return qmtool::usage_error("usage: nv12 IN.png OUT.nv12");
    auto image = qm::image::load_file(args[0]);
    if (!image) return fail(image.error().to_string());
    const uint32_t w = image->width(), h = image->height();
    if (w == 0 || h == 0 || w % 2 || h % 2) return fail("the image must have an even width and height (" +
                                                         std::to_string(w) + "x" + std::to_string(h) + ")");
    // Rgba holds R, G, B, A; the converter reads B, G, R, A.
    std::vector<uint8_t> bgra = image->data();
    for (std::size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
    std::vector<uint8_t> out(qm::convert::nv12_size(w, h));
    if (auto st = qm::convert::bgra_to_nv12(bgra.data(), bgra.size(), std::size_t(w) * 4, w, h, out.data(), out.size());
        !st)
        return fail(st.error().to_string());
    std::ofstream f(args[1], std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    f.close();
    if (!f) return fail("cannot write " + args[1]);
    return 0;
}

// The overlays' accent, #7fd36a (red in the lowest byte).
constexpr uint32_t kAccent = 0xFF6AD37Fu;

std::atomic<bool> g_interrupted{false};
extern "C" void on_sigint(int) { g_interrupted = true; }

bool parse_double(const std::string& s, double& out) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && out >= 0;
}
bool parse_u32(const std::string& s, uint32_t& out) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

int run_record(qmtool::Args args) {
    constexpr const char* kUsage =
        "usage: record X,Y,W,H OUT.mp4 [--seconds S] [--fps N] [--bitrate K] [--cursor] [--pause AT:FOR] [--tone HZ] "
        "[--system-audio] [--mic [NAME]] [--clicks] [--keys] [--webcam-file FILE [--webcam-size D]]";
    // --mic takes a name when one follows it.
    std::vector<std::string> rest(args.begin(), args.end());
    bool mic = false;
    std::optional<std::string> mic_name;
    if (auto it = std::find(rest.begin(), rest.end(), "--mic"); it != rest.end()) {
        mic = true;
        auto next = it + 1;
        if (next != rest.end() && !next->starts_with("--")) {
            mic_name = *next;
            rest.erase(next);
        }
        rest.erase(std::find(rest.begin(), rest.end(), "--mic"));
    }
    qmtool::ArgList a(rest);
    std::string seconds_s, fps_s, bitrate_s, pause_s, tone_s;
    const bool has_seconds = a.option("--seconds", seconds_s);
    const bool has_fps = a.option("--fps", fps_s);
    const bool has_bitrate = a.option("--bitrate", bitrate_s);
    const bool has_pause = a.option("--pause", pause_s);
    const bool has_tone = a.option("--tone", tone_s);
    std::string webcam_file, webcam_size_s;
    const bool has_webcam = a.option("--webcam-file", webcam_file);
    const bool has_webcam_size = a.option("--webcam-size", webcam_size_s);
    const bool cursor = a.flag("--cursor");
    const bool system_audio = a.flag("--system-audio");
    const bool clicks = a.flag("--clicks");
    const bool keys = a.flag("--keys");
    if (a.missing_value || a.positional().size() != 2) return qmtool::usage_error(kUsage);
    for (const auto& p : a.positional())
        if (p.starts_with("--")) return qmtool::usage_error("unknown option '" + p + "'");

    qm::recorder::RecordOptions opts;
    int32_t v[4];
    if (std::sscanf(a.positional()[0].c_str(), "%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3]) != 4)
        return qmtool::usage_error("the region is X,Y,W,H");
    opts.region = qm::PxRect{v[0], v[1], v[2], v[3]};
    opts.output = a.positional()[1];
    opts.include_cursor = cursor;
    double seconds = -1, pause_at = -1, pause_for = 0, tone = 0;
    if (has_seconds && !parse_double(seconds_s, seconds)) return qmtool::usage_error("--seconds wants a number");
    if (has_fps && !parse_u32(fps_s, opts.fps)) return qmtool::usage_error("--fps wants a whole number");
    if (has_bitrate && !parse_u32(bitrate_s, opts.bitrate_kbps)) return qmtool::usage_error("--bitrate wants kbit/s");
    if (has_pause) {
        const auto colon = pause_s.find(':');
        if (colon == std::string::npos || !parse_double(pause_s.substr(0, colon), pause_at) ||
            !parse_double(pause_s.substr(colon + 1), pause_for))
            return qmtool::usage_error("--pause wants AT:FOR in seconds");
    }
    if (has_tone && (!parse_double(tone_s, tone) || tone <= 0)) return qmtool::usage_error("--tone wants a frequency");
    if (has_tone && (system_audio || mic)) return qmtool::usage_error("--tone writes the audio track alone");
    // The tone goes into the recording's audio track, written here rather than by a mixer.
    qm::recorder::testing::set_external_audio(has_tone);
    opts.system_audio = has_tone || system_audio;
    opts.microphone = mic;
    opts.mic_device = mic_name;
    opts.show_clicks = clicks;
    opts.show_keys = keys;
    opts.accent = kAccent;
    if (has_webcam_size && !has_webcam) return qmtool::usage_error("--webcam-size goes with --webcam-file");
    if (has_webcam) {
        opts.webcam.kind = qm::recorder::WebcamChoice::Kind::Default;
        opts.webcam_diameter = 160;
        opts.webcam_corner = 3;
        if (has_webcam_size && (!parse_u32(webcam_size_s, opts.webcam_diameter) || opts.webcam_diameter == 0))
            return qmtool::usage_error("--webcam-size wants a diameter in pixels");
        qm::webcam::testing::set_devices([webcam_file] {
            std::vector<std::unique_ptr<qm::v4l2::V4l2Device>> cams;
            cams.push_back(std::make_unique<qm::webcam::FileCamera>(
                "File camera", webcam_file, std::vector<qm::v4l2::V4l2Format>{{640, 480, 0}}, true));
            return cams;
        });
    }

    std::signal(SIGINT, on_sigint);
    auto handle = qm::recorder::RecordingHandle::start(opts);
    if (!handle) {
        std::printf("error %s\n", handle.error().to_string().c_str());
        return 1;
    }
    std::printf("ready %ux%u %u\n", handle->width(), handle->height(), handle->fps());
    std::fflush(stdout);
    // When the clock started (read just before it starts), on the steady clock and the wall
    // clock, for scripts and tests that hold what was recorded against the time it ran.
    const auto clock_time = [](auto now) { return std::chrono::duration<double>(now.time_since_epoch()).count(); };
    const double steady_start = clock_time(std::chrono::steady_clock::now());
    const double wall_start = clock_time(std::chrono::system_clock::now());
    handle->mark_started();
    std::printf("started %.6f %.6f\n", steady_start, wall_start);
    std::fflush(stdout);

    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    auto since = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    const auto shared = handle->shared();
    // The tone is written on a thread of its own, as a mixer would: a wait for the encoder lock
    // never holds back the stop.
    std::atomic<bool> tone_done{false};
    std::thread tone_writer;
    if (has_tone) {
        tone_writer = std::thread([&tone_done, tone, shared, enc = handle->encoder()] {
            int64_t tone_frames = 0;
            while (!tone_done) {
                // Audio up to the recording time, in blocks of 480 frames (10 ms).
                int64_t due;
                {
                    std::lock_guard g(shared->timeline_mu);
                    due = int64_t(std::chrono::duration<double>(shared->timeline.elapsed_at(Clock::now())).count() * 48000);
                }
                while (tone_frames + 480 <= due) {
                    std::vector<uint8_t> pcm(480 * 4);
                    for (int i = 0; i < 480; ++i) {
                        const auto smp = int16_t(8000 * std::sin(2 * M_PI * tone * double(tone_frames + i) / 48000.0));
                        for (int ch = 0; ch < 2; ++ch) {
                            pcm[std::size_t(i) * 4 + std::size_t(ch) * 2] = uint8_t(uint16_t(smp) & 0xFF);
                            pcm[std::size_t(i) * 4 + std::size_t(ch) * 2 + 1] = uint8_t(uint16_t(smp) >> 8);
                        }
                    }
                    auto g = enc->lock_for_audio();
                    if (!enc->encoder) return;
                    if (auto st = enc->encoder->write_audio(pcm, tone_frames * 10'000'000 / 48000, 100'000); !st) {
                        std::fprintf(stderr, "qmtool: tone: %s\n", st.error().to_string().c_str());
                        return;
                    }
                    tone_frames += 480;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    bool paused = false, pause_done = !has_pause;
    while (!g_interrupted && (seconds < 0 || since() < seconds)) {
        const double t = since();
        if (!pause_done && !paused && t >= pause_at) {
            handle->pause();
            paused = true;
        } else if (paused && t >= pause_at + pause_for) {
            handle->resume();
            paused = false;
            pause_done = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto done = handle->finish();
    tone_done = true;
    if (tone_writer.joinable()) tone_writer.join();
    if (!done) {
        std::printf("error %s\n", done.error().to_string().c_str());
        return 1;
    }
    std::printf("finished %s %ux%u %.3f written=%llu dropped=%llu\n", done->path.string().c_str(), done->width,
                done->height, std::chrono::duration<double>(done->duration).count(),
                (unsigned long long)shared->frames_written.load(), (unsigned long long)shared->frames_dropped.load());
    return 0;
}

int run_audio(qmtool::Args args) {
    if (args.size() != 1 || args[0] != "list") return qmtool::usage_error("usage: audio list");
    for (const auto& name : qm::audio::list_microphones()) std::printf("%s\n", name.c_str());
    return 0;
}

int run_overlay(qmtool::Args args) {
    constexpr const char* kUsage = "usage: overlay chip LABEL W H OUT.png";
    uint32_t w = 0, h = 0;
    if (args.size() != 5 || args[0] != "chip" || !parse_u32(args[2], w) || !parse_u32(args[3], h) || w == 0 || h == 0 ||
        w > 16384 || h > 16384)
        return qmtool::usage_error(kUsage);
    const qm::overlay::ChipFont* font = qm::overlay::load_chip_font();
    if (!font) return fail("no UI font found");
    qm::recorder::RecordOptions opts;
    opts.accent = kAccent;
    const auto metrics = qm::overlay::OverlayMetrics::make(w, h, opts);
    std::vector<uint8_t> canvas(std::size_t(w) * h * 4, 0);
    for (std::size_t i = 3; i < canvas.size(); i += 4) canvas[i] = 255;
    qm::overlay::draw_key_chip({canvas.data(), w, h}, *font, args[1], metrics, 1.0f);
    for (std::size_t i = 0; i < canvas.size(); i += 4) std::swap(canvas[i], canvas[i + 2]);
    const auto box = qm::overlay::chip_box(*font, args[1], metrics);
    if (auto st = qm::image::save_file(qm::Rgba::from_raw(w, h, std::move(canvas)), args[4], qm::ImageFormat::Png, 0);
        !st)
        return fail(st.error().to_string());
    std::printf("chip %.2f %.2f %.2f %.2f\n", box.x, box.y, box.w, box.h);
    return 0;
}

qmtool::Command record_cmd{"record",
                           "record X,Y,W,H OUT.mp4 [--seconds S] [--fps N] [--bitrate K] [--cursor] [--pause AT:FOR] "
                           "[--tone HZ] [--system-audio] [--mic [NAME]] [--clicks] [--keys]\n                       [--webcam-file FILE [--webcam-size D]]\n                       record a screen region to MP4",
                           run_record};
qmtool::Command overlay_cmd{"overlay chip", "overlay chip LABEL W H OUT.png   the key chip of LABEL on black", run_overlay};
qmtool::Command audio_cmd{"audio", "audio list             the microphones, one a line", run_audio};
qmtool::Command nv12_cmd{"nv12", "nv12 IN.png OUT.nv12   the NV12 bytes of an even-sized image", run_nv12};

}  // namespace
