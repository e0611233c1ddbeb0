// qmtool video probe|grab|strip|trim and qmtool gif: recordings read back, trimmed and exported.
#include <charconv>
#include <cstdio>

#include "core/image/codec.hpp"
#include "record/gif.hpp"
#include "record/reader.hpp"
#include "record/trim.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace {

using namespace qm;
using namespace std::chrono;

constexpr const char* kVideoUsage =
    "video probe FILE                               SECONDS WxH FPS audio|noaudio\n"
    "video grab FILE T OUT.png [--height H]         the frame shown at T seconds\n"
    "video strip FILE N PREFIX [--height H]         N frames as PREFIX-0.png ...\n"
    "video trim IN OUT START END                    progress lines, then done";
constexpr const char* kGifUsage = "gif IN OUT [--start S] [--end E] [--fps N] [--width W] [--quality Q]";

// Fails on text without a number, on trailing text and on negatives. The test is written as !(v >=
// 0) so that NaN, for which every ordering comparison is false, is refused too. "1.5" becomes
// 1500000000 ns.
bool seconds_of(const std::string& s, nanoseconds& out) {
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end || !(v >= 0)) return false;
    out = duration_cast<nanoseconds>(duration<double>(v));
    return true;
}

// The whole text must be a number that fits Int; for the unsigned types used here a minus sign is
// refused.
template <class Int>
bool int_of(const std::string& s, Int& out) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

int fail(const Error& e) {
    std::printf("error %s\n", e.to_string().c_str());
    return 1;
}

// The format is fixed as PNG and does not follow the extension of path. The returned status can be
// passed straight on by the caller.
int save(const Rgba& img, const std::string& path) {
    if (auto r = image::save_file(img, path, ImageFormat::Png, 90); !r) return fail(r.error());
    return 0;
}

// Serves as the callback of media::trim; the flush lets a program reading through a pipe see each
// step as it happens.
void progress_line(float p) {
    std::printf("progress %.3f\n", p);
    std::fflush(stdout);
}

int run_video(qmtool::Args args) {
    qmtool::ArgList a(args);
    std::string height_text;
    // Stays 0 when --height is absent, and that 0 is what grab_frame and extract_frames receive.
    uint32_t height = 0;
    if (a.option("--height", height_text) && !int_of(height_text, height)) return qmtool::usage_error("bad --height");
    const auto& p = a.positional();
    if (p.size() == 2 && p[0] == "probe") {
        auto info = mfread::probe_duration(p[1]);
        if (!info) return fail(info.error());
        // The duration is counted in nanoseconds, so 2500000000 prints as "2.500". %g drops
        // needless zeros from the rate, giving "30" and not "30.000000".
        std::printf("%.3f %ux%u %g %s\n", double(info->duration.count()) / 1e9, info->width, info->height,
                    double(info->fps), info->has_audio ? "audio" : "noaudio");
        return 0;
    }
    if (p.size() == 4 && p[0] == "grab") {
        nanoseconds t{};
        if (!seconds_of(p[2], t)) return qmtool::usage_error("bad T");
        auto img = mfread::grab_frame(p[1], t, height);
        return img ? save(*img, p[3]) : fail(img.error());
    }
    if (p.size() == 4 && p[0] == "strip") {
        uint32_t n = 0;
        if (!int_of(p[2], n)) return qmtool::usage_error("bad N");
        auto frames = mfread::extract_frames(p[1], n, height);
        if (!frames) return fail(frames.error());
        // Runs over the frames actually returned, not over N. The first failed write ends the
        // command, and the images already written stay on disk.
        for (size_t i = 0; i < frames->size(); ++i)
            if (int r = save((*frames)[i], p[3] + "-" + std::to_string(i) + ".png")) return r;
        return 0;
    }
    if (p.size() == 5 && p[0] == "trim") {
        nanoseconds start{}, end{};
        if (!seconds_of(p[3], start) || !seconds_of(p[4], end)) return qmtool::usage_error("bad START or END");
        auto r = media::trim(p[1], p[2], start, end, progress_line);
        if (!r) return fail(r.error());
        std::printf("done\n");
        return 0;
    }
    return qmtool::usage_error(kVideoUsage);
}

int run_gif(qmtool::Args args) {
    qmtool::ArgList a(args);
    gifenc::GifOptions o;
    std::string v;
    nanoseconds t{};
    // v is shared by all the options, so each value has to be parsed before the next lookup
    // overwrites it. Options that are not given keep the defaults of GifOptions.
    if (a.option("--start", v)) {
        if (!seconds_of(v, t)) return qmtool::usage_error("bad --start");
        o.start = t;
    }
    if (a.option("--end", v)) {
        if (!seconds_of(v, t)) return qmtool::usage_error("bad --end");
        o.end = t;
    }
    if (a.option("--fps", v) && !int_of(v, o.fps)) return qmtool::usage_error("bad --fps");
    if (a.option("--width", v) && !int_of(v, o.max_width)) return qmtool::usage_error("bad --width");
    // Read into a wide type so that 300 parses and is then lowered to 100; read directly as a byte
    // it would not fit and would be refused. After the limit the cast cannot lose anything.
    unsigned q = 90;
    if (a.option("--quality", v) && !int_of(v, q)) return qmtool::usage_error("bad --quality");
    o.quality = static_cast<uint8_t>(std::min(q, 100u));
    // Tested after the last lookup, so one check covers a missing value of any of the five
    // options.
    if (a.missing_value) return qmtool::usage_error("an option lacks its value");
    const auto& p = a.positional();
    if (p.size() != 2) return qmtool::usage_error(kGifUsage);
    // The last argument is left empty where trim passes progress_line, so a successful export
    // prints only "done".
    auto r = gifenc::export_gif(p[0], p[1], o, {});
    if (!r) return fail(r.error());
    std::printf("done\n");
    return 0;
}

const qmtool::Command video_cmd{"video", kVideoUsage, run_video};
const qmtool::Command gif_cmd{"gif", kGifUsage, run_gif};

}  // namespace
