// The recording's screen capture: opening over the monitor parts, the per-turn update with the
// probe-grab fallback for silent parts, and the two read-back slots.
#include "record/capture.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "core/base/log.hpp"
#include "platform/capture/screen.hpp"
#include "platform/capture/session.hpp"

namespace qm::capture {
namespace {

constexpr const char* kTarget = "quillmark_record::capture";
using std::chrono::milliseconds;

class LostCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "recording capture"; }
    std::string message(int) const override { return "DisplayLost"; }
};
// One shared instance is needed because std::error_category compares by address: with a second
// object, is_display_lost would answer false for an error that display_lost made.
const std::error_category& lost_category() {
    static LostCategory c;
    return c;
}

// Rates 0 and 1 both give one second, which also keeps 0 out of the division. The quotient is cut
// to whole nanoseconds: 60 gives 16,666,666.
std::chrono::nanoseconds interval_for(uint32_t fps) {
    if (fps <= 1) return std::chrono::seconds(1);
    return std::chrono::nanoseconds(1'000'000'000 / fps);
}

}  // namespace

Error display_lost() {
    return Error("the captured display was disconnected or changed, so the recording cannot continue",
                 std::error_code(1, lost_category()));
}
bool is_display_lost(const Error& e) { return e.code() == std::error_code(1, lost_category()); }

std::string debug_rect(const PxRect& r) {
    return "PxRect { x: " + std::to_string(r.x) + ", y: " + std::to_string(r.y) + ", w: " + std::to_string(r.w) +
           ", h: " + std::to_string(r.h) + " }";
}

CaptureHooks CaptureHooks::desktop() {
    CaptureHooks h;
    h.monitors = [] { return monitors::list_monitors(); };
    h.open_reader = [](std::vector<screenrec::SourcePart> parts) { return screenrec::open_region_reader(std::move(parts)); };
    h.probe = [](PxRect r) { return capture::read_screen_rect(r, true); };
    h.now = [] { return RecClock::now(); };
    h.lend = [] { capture::service().lend_to_recorder(); };
    h.give_back = [] { capture::service().return_from_recorder(); };
    return h;
}

// Whatever can be refused from the region and the monitor list is refused before the lease is
// taken, so those errors leave the capture session alone. Later failures unwind through the new
// object's destructor.
Result<std::unique_ptr<ScreenCapture>> ScreenCapture::open(PxRect region, bool cursor, uint32_t fps,
                                                           CaptureHooks hooks) {
    if (region.w < 1 || region.h < 1) return Error("recording region is empty");
    auto mons = hooks.monitors();
    if (mons.empty()) return Error("no monitors found");
    std::vector<screenrec::SourcePart> parts;
    for (const auto& m : mons) {
        const auto overlap = region.intersect(m.rect);
        if (!overlap) continue;
        screenrec::SourcePart p;
        p.monitor_name = m.name;
        p.monitor_handle = m.handle;
        p.monitor = m.rect;
        // src counts from the monitor's corner, dst from the region's. With a region at x 1800,
        // 400 wide, over two 1920-wide monitors side by side, the left part has src.x 1800, dst_x
        // 0 and width 120, and the right one src.x 0, dst_x 120 and width 280.
        p.src = PxRect{overlap->x - m.rect.x, overlap->y - m.rect.y, overlap->w, overlap->h};
        p.dst_x = overlap->x - region.x;
        p.dst_y = overlap->y - region.y;
        parts.push_back(std::move(p));
    }
    if (parts.empty()) return Error("region " + debug_rect(region) + " does not intersect any monitor");

    // The capture session lets go of its readers while the recorder reads the screen itself.
    hooks.lend();
    std::unique_ptr<ScreenCapture> c(new ScreenCapture());
    c->holds_lease_ = true;  // from here on the destructor returns the lease
    c->hooks_ = std::move(hooks);
    // The parts are passed as a copy, since they are moved into outputs_ further down. If opening
    // fails, c is destroyed on return and gives the lease back, which is why the flag and the
    // hooks are set first.
    c->reader_ = QM_TRY_CTX(c->hooks_.open_reader(parts), "screen capture failed");
    c->backend_ = c->reader_->backend();
    c->monitors_ = std::move(mons);
    c->frame_interval_ = interval_for(fps);
    c->region_ = region;
    c->draw_cursor_ = cursor;
    const std::size_t bytes = std::size_t(region.w) * region.h * 4;
    c->canvas_.resize(bytes);
    for (std::size_t i = 0; i < bytes; i += 4) c->canvas_[i + 3] = 255;  // opaque black
    const RecInstant now = c->hooks_.now();
    // Both slots get the canvas's size once, so read_back can copy without resizing and the
    // pointers in a MappedFrame do not move.
    for (auto& slot : c->readback_) {
        slot.pixels.resize(bytes);
        slot.copied_at = now;
    }
    // outputs_ keeps the order of the parts given to the reader, since next_frame uses one index
    // for both.
    for (auto& p : parts) {
        OutputCapture o;
        o.part = std::move(p);
        o.opened_at = o.last_dup_frame_at = o.next_gdi_probe_at = o.last_gdi_at = o.gdi_retry_at = now;
        c->outputs_.push_back(std::move(o));
    }
    return c;
}

ScreenCapture::~ScreenCapture() {
    for (const auto& o : outputs_)
        log::info(kTarget, "{}: {} pictures from the shared memory, {} from direct grab", o.part.monitor_name, o.dup_frames,
                  o.gdi_frames);
    // The reader goes before the lease is returned, so that the capture session does not come back
    // while the recorder still holds its own reader.
    reader_.reset();
    if (holds_lease_ && hooks_.give_back) hooks_.give_back();
}

// Paints a probe picture into the part's place on the canvas, swapping red and blue (RGBA 10, 20,
// 30 becomes BGRA 30, 20, 10) and forcing opaque alpha. The picture must have the size of
// part.src, which probe_part checks first.
void ScreenCapture::use_picture(OutputCapture& out, const uint8_t* rgba, std::size_t stride) {
    const auto& p = out.part;
    const std::size_t canvas_stride = std::size_t(region_.w) * 4;
    for (int32_t y = 0; y < p.src.h; ++y) {
        const uint8_t* s = rgba + std::size_t(y) * stride;
        uint8_t* d = canvas_.data() + std::size_t(p.dst_y + y) * canvas_stride + std::size_t(p.dst_x) * 4;
        for (int32_t x = 0; x < p.src.w; ++x, s += 4, d += 4) d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 255;
    }
}

Result<CaptureTick> ScreenCapture::next_frame() {
    CaptureTick tick;
    auto polled = reader_->poll();
    if (!polled) return std::move(polled).error();
    if (polled->lost) return display_lost();
    // The first update reads every part, as a new duplication delivers its first picture at once.
    if (read_all_) {
        polled->reports.resize(outputs_.size());
        // Silent parts are raised to one report and real counts are kept, so superseded stays
        // right: a part with 3 reports is read once and adds 2.
        for (auto& r : polled->reports) r = std::max(r, 1u);
        read_all_ = false;
    }
    const std::size_t canvas_stride = std::size_t(region_.w) * 4;
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        OutputCapture& out = outputs_[i];
        const RecInstant now = hooks_.now();
        const uint32_t reports = i < polled->reports.size() ? polled->reports[i] : 0;
        if (reports > 0) {
            uint8_t* dst = canvas_.data() + std::size_t(out.part.dst_y) * canvas_stride + std::size_t(out.part.dst_x) * 4;
            if (auto st = reader_->read_part(i, dst, canvas_stride); !st) {
                // A part that can no longer be read is a display that went away or changed;
                // the frame loop reopens the capture, and gives up when that keeps failing.
                log::debug(kTarget, "reading {}: {}", out.part.monitor_name, st.error().to_string());
                return display_lost();
            }
            ++tick.changed_outputs;
            tick.superseded += reports - 1;
            out.has_picture = out.fresh_picture = true;
            ++frame_counter_;
            ++out.dup_frames;
            out.last_dup_frame_at = now;
            // The old probe picture is out of date after this read. Were it kept, the next probe
            // would compare against it, could find a difference and turn the fallback on for a
            // screen that is merely still.
            out.gdi_last.reset();
            if (out.gdi_fallback) {
                out.gdi_fallback = false;
                log::info(kTarget, "{}: shared memory frames again; direct grab fallback off", out.part.monitor_name);
            }
            continue;
        }
        probe_part(out, now, tick);
    }
    return tick;
}

// A part without change reports: probe grabs learn whether the screen changes anyway.
void ScreenCapture::probe_part(OutputCapture& out, RecInstant now, CaptureTick& tick) {
    if (now < out.gdi_retry_at) return;
    bool grab = false;
    if (out.has_picture && out.gdi_fallback) {
        // In fallback mode grabs are spaced by at least half a frame, about 16.7 ms at 30 fps, so
        // a turn that comes a little early still gets a new picture.
        grab = now - out.last_gdi_at >= frame_interval_ / 2;
    } else {
        // A part with a picture is probed after one second without a reported read; one still
        // black is probed 150 ms after opening. Either way such probes come at most every 500 ms.
        const bool wanted = out.has_picture ? (now > out.last_dup_frame_at && now - out.last_dup_frame_at >= std::chrono::seconds(1))
                                            : now - out.opened_at >= milliseconds(150);
        grab = wanted && now >= out.next_gdi_probe_at;
    }
    if (!grab) return;
    out.last_gdi_at = now;
    out.next_gdi_probe_at = now + milliseconds(500);
    const auto& p = out.part;
    const PxRect rect{p.monitor.x + p.src.x, p.monitor.y + p.src.y, p.src.w, p.src.h};
    std::string failure;
    Result<Rgba> pic = rect.empty() ? Result<Rgba>(Error("capture rect is empty")) : hooks_.probe(rect);
    if (!pic) {
        failure = "failed: " + pic.error().to_string();
    } else if (int32_t(pic->width()) != rect.w || int32_t(pic->height()) != rect.h) {
        failure = "got " + std::to_string(pic->width()) + "x" + std::to_string(pic->height());
    }
    if (!failure.empty()) {
        out.gdi_retry_at = now + milliseconds(500);
        if (!out.gdi_failing) {
            out.gdi_failing = true;
            log::warn(kTarget, "direct grab of {} {}; retrying every {} ms", p.monitor_name, failure, 500);
        }
        return;
    }
    if (out.gdi_failing) {
        out.gdi_failing = false;
        log::info(kTarget, "direct grab of {} works again", p.monitor_name);
    }
    const std::vector<uint8_t>& bytes = pic->data();
    // The first probe after a reported read only sets the baseline: it is painted and stored, and
    // 500 ms later an equal picture changes nothing, while a different one shows that the screen
    // moves without reports and turns the fallback on. In fallback mode pictures are painted
    // without comparing.
    if (!out.gdi_last || !out.has_picture || out.gdi_fallback) {
        if (!out.has_picture)
            log::debug(kTarget, "{} delivered no shared memory frame yet (static screen); seeded from direct grab", p.monitor_name);
    } else if (*out.gdi_last == bytes) {
        return;  // the screen did not change
    } else {
        out.gdi_fallback = true;
        log::info(kTarget, "{}: shared memory silent while the screen changes; capturing with direct grab", p.monitor_name);
    }
    use_picture(out, bytes.data(), std::size_t(rect.w) * 4);
    out.gdi_last = bytes;
    ++out.gdi_frames;
    out.has_picture = out.fresh_picture = true;
    ++tick.changed_outputs;
    ++frame_counter_;
}

// The pointer leads into the slot itself and its pixels hold until read_back fills that slot
// again. The slot is remembered so that the next copy goes to the other one.
Result<MappedFrame> ScreenCapture::map_slot(int slot) {
    last_mapped_ = slot;
    const ReadbackSlot& s = readback_[std::size_t(slot)];
    return MappedFrame{slot, s.pixels.data(), uint32_t(region_.w) * 4, s.frame_number};
}

Result<MappedFrame> ScreenCapture::read_back(uint32_t max_reuse_age_ns) {
    std::optional<int> candidate;
    if (readback_[0].filled && readback_[1].filled)
        candidate = readback_[0].frame_number > readback_[1].frame_number ? 0 : 1;
    else if (readback_[0].filled)
        candidate = 0;
    else if (readback_[1].filled)
        candidate = 1;
    const RecInstant now = hooks_.now();
    if (candidate) {
        const ReadbackSlot& c = readback_[std::size_t(*candidate)];
        // Equal numbers mean that nothing was painted since this copy, so it is handed out again
        // as it is.
        if (c.frame_number == frame_counter_) return map_slot(*candidate);
        const auto age = now > c.copied_at ? now - c.copied_at : std::chrono::nanoseconds(0);
        // A slightly old copy will do if it was not the last one handed out. read_back maps its
        // own copies at once, so this needs a map_slot call for the other slot in between. The
        // one-second bound matters because max_reuse_age_ns can reach about 4.29 s.
        if (last_mapped_ != candidate && age < std::chrono::seconds(1) &&
            age <= std::chrono::nanoseconds(max_reuse_age_ns))
            return map_slot(*candidate);
    }
    const int target = last_mapped_ ? 1 - *last_mapped_ : 0;
    ReadbackSlot& t = readback_[std::size_t(target)];
    std::memcpy(t.pixels.data(), canvas_.data(), canvas_.size());
    t.filled = true;
    t.frame_number = frame_counter_;
    t.copied_at = now;
    return map_slot(target);
}

std::optional<ScreenCapture::Cursor> ScreenCapture::cursor() {
    auto st = reader_->cursor();
    if (!st) return std::nullopt;
    Cursor c{*st, 0};
    // The monitor under the cursor, or the nearest one.
    const monitors::Monitor* best = nullptr;
    // Distances are squared, and zero inside a monitor. right() and bottom() count as just
    // outside, hence the + 1: for a monitor ending at 1920, x 1920 is 1 away. On a tie the first
    // monitor listed wins.
    int64_t best_d = INT64_MAX;
    for (const auto& m : monitors_) {
        const int64_t dx = st->x < m.rect.x ? m.rect.x - st->x : (st->x >= m.rect.right() ? st->x - m.rect.right() + 1 : 0);
        const int64_t dy = st->y < m.rect.y ? m.rect.y - st->y : (st->y >= m.rect.bottom() ? st->y - m.rect.bottom() + 1 : 0);
        const int64_t d = dx * dx + dy * dy;
        if (d < best_d) best_d = d, best = &m;
    }
    if (best) c.monitor = best->handle;
    return c;
}

}  // namespace qm::capture
