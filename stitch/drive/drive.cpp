// The scrolling-capture drive loop.
#include "stitch/drive/drive.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/log.hpp"

namespace qm::drive {
namespace {
constexpr std::string_view kTarget = "quillmark_stitch::drive";
constexpr uint8_t kTolerance = 6;
constexpr int kRewindPasses = 40;
constexpr int kMaxSteps = 800;
constexpr Millis kSettlePoll{40};
constexpr Millis kSettleLimit{2500};

bool stopping(const Ports& ports) {
    const Signal s = ports.signal();
    return s == Signal::Stop || s == Signal::Cancel;
}

Result<Rgba> grab(PxRect region, const Ports& ports) {
    if (region.w < 1 || region.h < 1) return Error("capture rect is empty");
    return ports.capture(region);
}

double area_share(const settle::DiffBox& box, uint64_t width, uint64_t height) {
    const double area = double(box.x1 - box.x0) * double(box.y1 - box.y0);
    return area / (double(std::max<uint64_t>(width, 1)) * double(std::max<uint64_t>(height, 1)));
}

// The page under the region moved between two grabs: their sizes differ, or the pixels that
// changed spread over more than 2 % of the area, or over more than half of its rows. A caret or
// a spinner changes a small patch; a scroll changes every line of text, and where that text is a
// narrow column (the numbers against the edge of a wide terminal) the changed box is narrow but
// as tall as the page.
bool page_moved(const std::optional<settle::FrameDiff>& d, const Rgba& b) {
    if (!d) return true;
    if (!d->bbox) return false;
    return area_share(*d->bbox, b.width(), b.height()) > 0.02 || 2 * uint64_t(d->bbox->y1 - d->bbox->y0) > b.height();
}
}  // namespace

Timings Timings::from(const Settings& s) {
    Timings t{};
    t.max_height = std::max<uint32_t>(s.scroll_max_height, stitch::kMinMaxHeight);
    t.step_delay = Millis(std::clamp<uint32_t>(s.scroll_delay_ms, 30, 2000));
    t.rewind_wait = std::max(t.step_delay, Millis(150));
    t.extra_wait = t.step_delay <= Millis(700) ? Millis(700) - t.step_delay : Millis(0);
    return t;
}

int32_t initial_wheel_step(int32_t region_height, float scale) {
    const double notches = std::round(double(region_height) / double(scale) / 220.0);
    return int32_t(std::clamp(notches, 1.0, 8.0));
}

std::optional<std::string> rewind_to_top(PxRect region, Millis wait, const Ports& ports) {
    const int32_t cx = region.x + region.w / 2, cy = region.y + region.h / 2;
    auto a = grab(region, ports);
    if (!a.ok()) return a.error().to_string();
    int passes = 0;
    while (passes < kRewindPasses) {
        if (stopping(ports)) break;
        ++passes;
        ports.scroll(cx, cy, 15);
        ports.sleep(wait);
        auto b = grab(region, ports);
        if (!b.ok()) return b.error().to_string();
        if (!page_moved(settle::frame_diff(*a, *b, kTolerance), *b)) break;
        a = std::move(b);
    }
    log::debug(kTarget, "scroll: rewound to the top in {} steps", passes);
    return std::nullopt;
}

Result<Settled> settle(Rgba first, PxRect region, Clock::time_point step_start, uint32_t small_timeouts,
                       const stitch::Stitcher& stitcher, const Ports& ports) {
    Rgba prev = std::move(first);
    bool placeholders = false;
    for (;;) {
        if (stopping(ports)) return Settled{std::move(prev), settle::SettleOutcome::stable(), placeholders};
        ports.sleep(kSettlePoll);
        Rgba next = QM_TRY(grab(region, ports));
        const auto d = settle::frame_diff(prev, next, kTolerance);
        bool small = false;
        if (d) {
            small = !page_moved(d, next);
            if (d->changed == 0 || (small && small_timeouts >= 2)) {
                const auto pc = stitcher.placeholder_rows(next);
                if (!pc || pc->new_rows == 0 || pc->placeholder_rows < std::max<uint32_t>(pc->new_rows * 5 / 100, 8))
                    return Settled{std::move(next), settle::SettleOutcome::stable(), placeholders};
                placeholders = true;
                small = true;
            }
        }
        if (ports.now() - step_start >= kSettleLimit)
            return Settled{std::move(next), settle::SettleOutcome::timeout(small), placeholders};
        prev = std::move(next);
    }
}

Outcome run(PxRect region, const Settings& settings, const Ports& given) {
    // Every grab of the run is counted for the log, the rewind's included.
    uint64_t captures = 0;
    Ports ports = given;
    ports.capture = [&captures, &given](PxRect r) {
        ++captures;
        return given.capture(r);
    };
    const Timings t = Timings::from(settings);
    stitch::Stitcher stitcher(t.max_height);
    Outcome out;
    const int32_t cx = region.x + region.w / 2, cy = region.y + region.h / 2;
    const auto scale = ports.monitor_scale(cx, cy);
    out.scale = scale && *scale > 0 ? *scale : 1.0f;
    ports.sleep(Millis(250));
    int32_t step = initial_wheel_step(region.h, out.scale);

    bool loop = true;
    if (settings.scroll_from_top) {
        if (auto err = rewind_to_top(region, t.rewind_wait, ports)) {
            out.error = std::move(err);
            loop = false;
        }
    }
    bool unmoved = false;
    uint32_t small_timeouts = 0;
    // The wheel distance: notches turned since the last accepted frame, and the rows one notch
    // moved the page the last time that could be measured. Their product is the step the
    // stitcher should find, its last word between steps that match alike.
    int64_t notches_since_accepted = 0;
    std::optional<double> rows_per_notch;
    int steps = 0;
    for (; loop && steps < kMaxSteps; ++steps) {
        const Signal s = ports.signal();
        if (s == Signal::Stop) break;
        if (s == Signal::Cancel) {
            out.cancelled = true;
            break;
        }
        if (unmoved) ports.sleep(t.extra_wait);
        int retries = 0;
        bool end = false;
        for (;;) {  // one step, captured again after a mismatch
            const auto started = ports.now();
            auto first = grab(region, ports);
            if (!first.ok()) {
                out.error = first.error().to_string();
                end = true;
                break;
            }
            auto settled = settle(std::move(first).value(), region, started, small_timeouts, stitcher, ports);
            if (!settled.ok()) {
                out.error = settled.error().to_string();
                end = true;
                break;
            }
            const auto ms = std::chrono::duration_cast<Millis>(ports.now() - started).count();
            log::debug(kTarget, "scroll: settled in {} ms ({}, placeholders seen {}), capture {}", ms,
                       settle::to_string(settled->outcome), settled->placeholders_seen, captures);
            if (settled->outcome.kind == settle::SettleOutcome::Kind::Stable) {
                small_timeouts = 0;
            } else {
                small_timeouts = settled->outcome.small ? small_timeouts + 1 : 0;
                if (settled->placeholders_seen) stitcher.learn_page_colors(settled->frame);
            }
            const uint64_t before = stitcher.frames();
            const uint32_t width = settled->frame.width();
            const uint32_t height = settled->frame.height();
            std::optional<uint64_t> expected;
            if (rows_per_notch && notches_since_accepted > 0)
                expected = uint64_t(std::llround(*rows_per_notch * double(notches_since_accepted)));
            const auto pushed = stitcher.push(std::move(settled->frame), expected);
            using Kind = stitch::PushOutcome::Kind;
            if (pushed.kind == Kind::NoOverlap) {
                if (before >= 1 && retries <= 1 && !stopping(ports)) {
                    ++retries;
                    log::debug(kTarget, "scroll: step did not match, capturing it again ({})", retries);
                    ports.sleep(Millis(160 * retries));
                    continue;
                }
                out.mismatch = true;
                end = true;
                break;
            }
            if (pushed.kind == Kind::Done) {
                end = true;
                break;
            }
            if (pushed.kind == Kind::Added) {
                if (stitcher.frames() >= 2 && notches_since_accepted > 0 && stitcher.last_step())
                    rows_per_notch = double(*stitcher.last_step()) / double(notches_since_accepted);
                notches_since_accepted = 0;
            }
            if (stitcher.frames() == 1) {
                if (pushed.kind == Kind::Unchanged) unmoved = true;
            } else if (pushed.kind == Kind::Added) {
                const double ratio = double(pushed.rows) / double(std::max<uint32_t>(height, 1));
                if (ratio > 0.85) {
                    step = std::max(step - 1, 1);
                } else if (ratio < 0.3 && step < 12) {
                    ++step;
                }
                unmoved = false;
            } else {
                unmoved = true;
            }
            ports.progress(stitcher.frames(), width, uint32_t(stitcher.stitched_height()));
            ports.scroll(cx, cy, -step);
            notches_since_accepted += step;
            ports.sleep(t.step_delay);
            break;
        }
        if (end) break;
    }
    // The step limit ended a page that was still moving: what was stitched is only its start.
    if (loop && steps == kMaxSteps) out.cut_short = true;
    // The page ended right after a step that only the wheel distance chose over a shorter one.
    if (!out.cancelled && !out.cut_short && stitcher.end_unsure()) {
        log::debug(kTarget, "scroll: the last step may have been shorter than the wheel's; the end is not sure");
        out.cut_short = true;
    }
    if (!out.cancelled && stitcher.frames() >= 1) out.image = std::move(stitcher).finish();
    return out;
}

}  // namespace qm::drive
