// qmtool orb, icon and orb-frames: the orb renderer, the tinted orb icon and the About orb's
// 96 frames with their disk cache.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>

#include "app/icon_gen/icon_gen.hpp"
#include "app/icon_gen/logo_anim.hpp"
#include "core/config/config.hpp"
#include "core/image/codec.hpp"
#include "logo/orb.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace {

// The largest picture the tool renders; far above any icon or frame size the program uses.
constexpr uint32_t kMaxSize = 4096;

// The whole text must be one decimal number from 1 to 4096. from_chars stops at the first
// character it can't use, so "256px" leaves p short of end and is refused, as are an empty text
// and a leading sign. A number that fails only the range check has already been stored in out, so
// use out only after true.
bool parse_size(const std::string& text, uint32_t& out) {
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && p == end && out >= 1 && out <= kMaxSize;
}

// Takes the buffer over and wraps it as a square picture, so bytes must hold exactly size by size
// RGBA pixels. The result serves the callers as their own: 0 once the file is written, 1 after the
// error has gone to stderr.
int save_png(std::vector<uint8_t> bytes, uint32_t size, const std::string& path) {
    const auto img = qm::Rgba::from_raw(size, size, std::move(bytes));
    if (auto st = qm::image::save_file(img, path, qm::ImageFormat::Png, 0); !st) {
        std::fprintf(stderr, "qmtool: %s\n", st.error().to_string().c_str());
        return 1;
    }
    std::printf("wrote %s (%ux%u)\n", path.c_str(), size, size);
    return 0;
}

int run_orb(qmtool::Args args) {
    qmtool::ArgList list(args);
    std::string phase;
    const bool has_phase = list.option("--phase", phase);
    const auto& pos = list.positional();
    uint32_t size = 0;
    // The count is tested before pos[0] is read, so a call without arguments ends in the usage
    // text and not in an access past the end.
    if (list.missing_value || pos.size() != 2 || !parse_size(pos[0], size))
        return qmtool::usage_error("usage: qmtool orb SIZE OUT.png [--phase T]  (SIZE 1..4096)");
    qm::logo::Opts opts = qm::logo::Opts::icon(size);
    if (has_phase) {
        float t = 0;
        const char* end = phase.data() + phase.size();
        auto [p, ec] = std::from_chars(phase.data(), end, t);
        // The same whole-text rule as for SIZE: "0.25s" parses as 0.25 but leaves p before end,
        // and is refused.
        if (ec != std::errc() || p != end) return qmtool::usage_error("--phase wants a number such as 0.25");
        // The About orb at phase t, supersampled as on a display of scale 1.
        opts = qm::logo::Opts::about(size, t, 2);
    }
    return save_png(qm::logo::render(opts), size, pos[1]);
}

int run_icon(qmtool::Args args) {
    qmtool::ArgList list(args);
    std::string accent_text;
    const bool has_accent = list.option("--accent", accent_text);
    qm::icon_gen::OrbIconOpts opts;
    opts.recording = list.flag("--recording");
    const auto& pos = list.positional();
    uint32_t size = 0;
    if (list.missing_value || pos.size() != 2 || !parse_size(pos[0], size))
        return qmtool::usage_error("usage: qmtool icon SIZE OUT.png [--accent HEX] [--recording]");
    uint32_t accent = qm::icon_gen::ORB_GREEN;
    if (has_accent) {
        // The hash is optional: rfind with position 0 only tests the start of the text, so
        // "3d8bff" is completed to "#3d8bff" and "#3d8bff" passes unchanged.
        const auto c = qm::config::parse_hex_color(accent_text.rfind('#', 0) == 0 ? accent_text : "#" + accent_text);
        if (!c) return qmtool::usage_error("--accent wants a colour such as #3d8bff");
        accent = qm::icon_gen::pack_rgb(c->r, c->g, c->b);
    }
    return save_png(qm::icon_gen::orb_icon(size, accent, opts), size, pos[1]);
}

int run_orb_frames(qmtool::Args args) {
    uint32_t size = 0;
    if (args.size() != 1 || !parse_size(args[0], size))
        return qmtool::usage_error("usage: qmtool orb-frames SIZE  (SIZE 1..4096)");
    using namespace qm::logo_anim;
    // The supersampling the player would choose for a display where the orb is SIZE pixels.
    const uint32_t ss = static_cast<float>(size) / 184.0f < 1.5f ? 2 : 1;
    auto table = std::make_shared<FrameTable>();
    // reset, produce_frames and cache_path must all get the same size and ss, or the table and the
    // printed path would describe different frames. The choice of ss flips at 276 pixels: 275 /
    // 184 is about 1.49 and gives 2, while 276 / 184 is exactly 1.5 and gives 1.
    table->reset(size, ss);
    auto job = std::make_shared<OrbJob>();
    job->urgent.store(true);
    const auto start = std::chrono::steady_clock::now();
    produce_frames(table, job, {}, size, ss, true);
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto path = cache_path(size, ss);
    // The table is shared state with its own mutex, so its count and source are read under the
    // lock.
    std::lock_guard lock(table->mutex);
    std::printf("frames=%llu\n", static_cast<unsigned long long>(table->full_count));
    std::printf("size=%u ss=%u\n", size, ss);
    std::printf("source=%s\n", table->from_cache ? "cache" : "rendered");
    std::printf("cache=%s\n", path ? path->string().c_str() : "none");
    std::printf("seconds=%.3f\n", took);
    // A table with fewer than FRAME_COUNT frames still prints its figures, but the command ends
    // with 1 so that a shell can tell.
    return table->full_count == FRAME_COUNT ? 0 : 1;
}

qmtool::Command orb_cmd{"orb",
                        "orb SIZE OUT.png [--phase T]         render the orb logo (the About orb at phase T)",
                        run_orb};
qmtool::Command icon_cmd{"icon",
                         "icon SIZE OUT.png [--accent HEX] [--recording]  the orb icon in an accent colour",
                         run_icon};
qmtool::Command orb_frames_cmd{"orb-frames",
                               "orb-frames SIZE                      prepare the 96 About orb frames (cache or render)",
                               run_orb_frames};

}  // namespace
