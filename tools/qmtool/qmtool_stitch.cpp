// qmtool stitch: joins scrolled frames into one tall image the way a scrolling capture does.
//
//   stitch [--max-height N] FRAME.png... --out OUT.png
//
// Prints one line per push ("Added ROWS", "Unchanged", "Done" or "NoOverlap") and stops pushing
// at the first Done, as the capture job does; then writes the stitched image as PNG. When no
// frame was accepted nothing is written and the status is 1.
#include <charconv>
#include <cstdio>
#include <string>

#include "core/image/codec.hpp"
#include "stitch/stitch.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace {

constexpr const char* kUsage = "usage: stitch [--max-height N] FRAME.png... --out OUT.png";

int fail(const std::string& message) {
    std::fprintf(stderr, "qmtool: %s\n", message.c_str());
    return 1;
}

int run_stitch(qmtool::Args args) {
    qmtool::ArgList a(args);
    std::string out, max_s;
    const bool has_out = a.option("--out", out);
    const bool has_max = a.option("--max-height", max_s);
    if (a.missing_value || !has_out || out.empty() || a.positional().empty()) return qmtool::usage_error(kUsage);
    uint32_t max_height = 30000;
    if (has_max) {
        const auto r = std::from_chars(max_s.data(), max_s.data() + max_s.size(), max_height);
        if (r.ec != std::errc() || r.ptr != max_s.data() + max_s.size()) {
            return qmtool::usage_error("--max-height wants a whole number from 0 to 4294967295");
        }
    }
    for (const std::string& p : a.positional()) {
        if (p.starts_with("--")) return qmtool::usage_error("unknown option '" + p + "'");
    }

    // Frames are read one at a time, so a long capture needs memory for one frame plus the
    // canvas, not for all frames at once.
    qm::stitch::Stitcher stitcher = qm::stitch::Stitcher::for_capture(max_height);
    for (const std::string& path : a.positional()) {
        auto frame = qm::image::load_file(path);
        if (!frame) return fail(frame.error().to_string());
        const qm::stitch::PushOutcome outcome = stitcher.push(*frame);
        std::printf("%s\n", qm::stitch::to_string(outcome).c_str());
        if (outcome.kind == qm::stitch::PushOutcome::Kind::Done) break;
    }
    std::fflush(stdout);
    if (stitcher.frames() == 0) return fail("no frame was stitched; nothing written");
    const qm::Rgba image = std::move(stitcher).finish();
    if (auto st = qm::image::save_file(image, out, qm::ImageFormat::Png, 0); !st) {
        return fail(st.error().to_string());
    }
    return 0;
}

qmtool::Command cmd{"stitch", "stitch [--max-height N] FRAME.png... --out OUT.png   join scrolled frames into one image",
                    run_stitch};

}  // namespace
