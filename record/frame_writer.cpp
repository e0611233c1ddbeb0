// Filling due frame slots: a full conversion of a new screen picture, a cursor-only patch of the
// previous frame, a repeat of the previous frame, or a composition on the canvas, whichever is
// the cheapest that still gives the right picture.
#include <cstring>

#include "core/base/log.hpp"
#include "record/convert.hpp"
#include "record/video.hpp"

namespace qm::recorder {

// Fills a range of frame slots, from `first` up to but not including `target`, with video.
// fill_slots_in_time cuts the range into runs whose overlays look the same, applying queued inputs
// on the way, and hands each run to fill_slots. That picks a write mode by comparing the screen
// and cursor with what WriteMemory holds of the last write, then encodes the run as a single
// sample, through repeat_slots when nothing changed. Encoder calls are made under the shared video
// lock, while screen reads and canvas drawing come before it.
int64_t slot_time(uint64_t n, uint64_t fps) {
    if (fps == 0) fps = 1;
    // The product is taken in 128 bits so that a large slot number can't overflow before the
    // division. The result rounds down: slots 1, 2 and 3 at 30 fps give 333333, 666666 and
    // 1000000.
    return int64_t((unsigned __int128)n * 10'000'000u / fps);
}

// The same grid in billionths of a second, for comparing with input times and overlay state; slot
// 1 at 30 fps is 33333333.
Duration slot_active(uint64_t n, uint64_t fps) {
    if (fps == 0) fps = 1;
    return Duration(int64_t((unsigned __int128)n * 1'000'000'000u / fps));
}

// An empty range succeeds without taking the lock.
Status repeat_slots(uint64_t first, uint64_t target, uint32_t fps, SharedEncoder& enc, RecordingShared& shared) {
    if (first >= target) return {};
    // One sample for the whole run: the software encoder encodes every sample it is given, and
    // on a busy machine a picture encoded once per slot of a late turn takes longer than the
    // slots last, so the track would fall ever further behind the clock.
    const int64_t t = slot_time(first, fps);
    bool written;
    {
        // The length is the difference of two grid times, so rounding never adds up: slots 1 to 3
        // at 30 fps start at 333333 and last 1333333 - 333333 = 1000000.
        auto lock = enc.lock_for_video();
        written = QM_TRY(enc.encoder->write_video(t, slot_time(target, fps) - t));
    }
    // False means there was no frame to repeat yet, so nothing is counted. The count is in slots,
    // not samples.
    if (written) shared.frames_written.fetch_add(target - first);
    return {};
}

// Applies inputs from the front and stops at the first one later than `t`, so the queue must be in
// time order. An input exactly at `t` is included.
void take_pending(overlay::OverlayState& state, PendingInputs& pending, Duration t) {
    while (!pending.empty() && pending.front().at <= t) {
        pending.front().apply(state);
        pending.pop_front();
    }
}

Result<uint64_t> fill_slots_in_time(uint64_t first, uint64_t target, uint32_t fps, capture::ScreenCapture& cap,
                                    SharedEncoder& enc, RecordingShared& shared, WriteMemory& mem, uint32_t width,
                                    uint32_t height, OverlayInputs ov, overlay::OverlayState& state,
                                    PendingInputs& pending) {
    uint64_t n = first;
    while (n < target) {
        const Duration at = slot_active(n, fps);
        // Inputs go in before the run is measured, so the front of the queue is then later than
        // slot n and same_look judges the state that will be drawn.
        take_pending(state, pending, at);
        state.expire_clicks(at);
        ov.active = at;
        // The run of slots that show what slot n shows: up to the next input, or a change of
        // the overlays' look.
        uint64_t end = n + 1;
        // With slots 10 to 14 due and an input falling between slots 12 and 13, the first run is
        // 10 to 12 and the next starts at 13, where the input is applied.
        while (end < target) {
            const Duration next = slot_active(end, fps);
            if ((!pending.empty() && pending.front().at <= next) || !ov.same_look(at, next)) break;
            ++end;
        }
        n = QM_TRY(fill_slots(n, end, fps, cap, enc, shared, mem, width, height, ov));
        heartbeat(shared.timeline_mu, shared.timeline, Clock::now());
    }
    return target;
}

// Decides whether the costlier composition is used. A webcam that has delivered no frame yet
// doesn't count, and its frame is checked under its own mutex.
bool OverlayInputs::needed() const {
    if (!state || !metrics) return false;
    if (show_clicks && state->any_young_click(active)) return true;
    if (show_keys && font && state->chip_opacity(active) > 0) return true;
    if (metrics->bubble && webcam_visible && webcam) {
        std::lock_guard g(webcam->mu);
        if (webcam->frame) return true;
    }
    return false;
}

// A young click at either time ends the run. The key chip may only be fully hidden or fully shown,
// with equal opacity at both times; during a fade each slot becomes a run of its own.
bool OverlayInputs::same_look(Duration a, Duration b) const {
    if (!state || !metrics) return true;
    if (show_clicks && (state->any_young_click(a) || state->any_young_click(b))) return false;
    if (show_keys && font) {
        const float o = state->chip_opacity(a);
        if ((o != 0 && o != 1) || state->chip_opacity(b) != o) return false;
    }
    return true;
}

// Gives the whole run one picture, so the caller must make sure that nothing visible changes
// within it, and that `first` is below `target`.
Result<uint64_t> fill_slots(uint64_t first, uint64_t target, uint32_t fps, capture::ScreenCapture& cap,
                            SharedEncoder& enc, RecordingShared& shared, WriteMemory& mem, uint32_t width,
                            uint32_t height, const OverlayInputs& ov) {
    const bool overlays = ov.needed();

    // The cursor of this slot.
    bool has_cursor = false;
    uint64_t cursor_id = 0, monitor = 0;
    int32_t sx = 0, sy = 0;
    PxRect box;
    if (cap.draw_cursor()) {
        if (auto c = cap.cursor()) {
            cursor_id = c->state.handle;
            monitor = c->monitor;
            // Without a sprite the cursor is treated as absent, and the frame is still written.
            if (capture::update_sprite(mem.sprite, cursor_id, monitor, [] { return capture::cursor_shot(); })) {
                has_cursor = true;
                sx = c->state.x - cap.region().x - capture::kSpriteHotspot;
                sy = c->state.y - cap.region().y - capture::kSpriteHotspot;
                box = capture::cursor_box(*mem.sprite, sx, sy, width, height);
            }
        }
    }

    // The cheaper modes need the last write to show this same screen picture without overlays,
    // because they build on its pixels. Then an unchanged cursor, or none both times, gives
    // Repeat; one that moved, appeared or vanished gives CursorOnly.
    WriteMode mode = WriteMode::Full;
    if (overlays) {
        mode = WriteMode::Composed;
    } else if (mem.any_written && mem.written_since_open && !mem.last_composed &&
               mem.last_frame_number == cap.frame_counter()) {
        const bool same_cursor = has_cursor && mem.last_had_cursor && cursor_id == mem.last_cursor &&
                                 monitor == mem.last_monitor && sx == mem.last_sprite_x && sy == mem.last_sprite_y &&
                                 box == mem.last_box;
        mode = (same_cursor || (!has_cursor && !mem.last_had_cursor)) ? WriteMode::Repeat : WriteMode::CursorOnly;
    }

    uint64_t frame_number = mem.last_frame_number;
    if (mode != WriteMode::Repeat) {
        // CursorOnly prefers the slot mapped last, as it needs the clean screen pixels to erase
        // the old cursor.
        Result<capture::MappedFrame> mapped =
            mode == WriteMode::CursorOnly
                ? (cap.last_mapped() ? cap.map_slot(*cap.last_mapped()) : cap.read_back(0))
                : cap.read_back(12'000'000);
        if (!mapped) {
            // The run is reported as done though nothing was written; the frame count and `mem`
            // stay as they were.
            if (capture::is_display_lost(mapped.error())) return target;  // the next turn restarts the capture
            return std::move(mapped).error();
        }
        const capture::MappedFrame m = *mapped;
        frame_number = m.frame_number;
        const std::size_t frame_len = std::size_t(m.pitch) * height;
        if (mode == WriteMode::Composed) {
            // The screen, then the cursor, the click rings, the key chip and the webcam bubble.
            mem.canvas.resize(std::size_t(width) * height * 4);
            for (uint32_t y = 0; y < height; ++y)
                std::memcpy(mem.canvas.data() + std::size_t(y) * width * 4, m.data + std::size_t(y) * m.pitch,
                            std::size_t(width) * 4);
            // The canvas now has its own copy of the screen, so the slot is released before any
            // drawing.
            cap.unmap_slot(m.slot);
            if (has_cursor)
                capture::blend_cursor(&*mem.sprite, sx, sy,
                                      mem.canvas.data() + std::size_t(box.y) * width * 4 + std::size_t(box.x) * 4,
                                      std::size_t(width) * 4, box);
            const overlay::Canvas canvas{mem.canvas.data(), width, height};
            if (ov.show_clicks) overlay::draw_click_rings(canvas, *ov.state, *ov.metrics, ov.active);
            if (ov.show_keys && ov.font)
                overlay::draw_key_chip(canvas, *ov.font, ov.state->chip_label, *ov.metrics,
                                       ov.state->chip_opacity(ov.active));
            if (ov.webcam_visible) overlay::draw_webcam_bubble(canvas, ov.webcam, *ov.metrics);
        }
        {
            auto lock = enc.lock_for_video();
            encoder::Mp4Encoder& e = *enc.encoder;
            // From here the frame pool is locked until commit_frame or abandon_frame, so each way
            // out must go through one of them.
            auto nf = e.begin_frame();
            if (!nf) return std::move(nf).error();
            uint8_t* dst = nf->data;
            const std::size_t dst_len = e.frame_bytes();
            Status filled;
            if (mode == WriteMode::Full) {
                filled = convert::bgra_to_nv12(m.data, frame_len, m.pitch, width, height, dst, dst_len);
                if (filled && has_cursor)
                    capture::crop_to_region(*mem.sprite, box, sx, sy, m.data, m.pitch, mem.scratch, dst, dst_len, width,
                                            height);
            } else if (mode == WriteMode::CursorOnly) {
                // The new buffer holds arbitrary old contents, so the whole previous frame is
                // copied in before patching.
                if (nf->previous) std::memcpy(dst, nf->previous, dst_len);
                else filled = convert::bgra_to_nv12(m.data, frame_len, m.pitch, width, height, dst, dst_len);
                // The old cursor is erased before the new one is drawn; in the other order,
                // overlapping boxes would wipe part of the new cursor.
                if (filled && mem.last_had_cursor && !mem.last_box.empty()) {
                    const PxRect& b = mem.last_box;  // the clean screen under the old cursor
                    convert::convert_rect(m.data + std::size_t(b.y) * m.pitch + std::size_t(b.x) * 4,
                                          frame_len - (std::size_t(b.y) * m.pitch + std::size_t(b.x) * 4), m.pitch,
                                          uint32_t(b.x), uint32_t(b.y), uint32_t(b.w), uint32_t(b.h), dst, dst_len, width,
                                          height);
                }
                if (filled && has_cursor)
                    capture::crop_to_region(*mem.sprite, box, sx, sy, m.data, m.pitch, mem.scratch, dst, dst_len, width,
                                            height);
            } else {  // Composed: the canvas was drawn before the lock
                filled = convert::bgra_to_nv12(mem.canvas.data(), mem.canvas.size(), std::size_t(width) * 4, width,
                                               height, dst, dst_len);
            }
            if (!filled) {
                e.abandon_frame();
                cap.unmap_slot(m.slot);
                return std::move(filled).error();
            }
            // The picture lasts all the run's slots, as one sample.
            const int64_t t = slot_time(first, fps);
            if (auto st = e.commit_frame(t, slot_time(target, fps) - t); !st) {
                cap.unmap_slot(m.slot);
                return std::move(st).error();
            }
        }
        if (mode != WriteMode::Composed) cap.unmap_slot(m.slot);
        // Counts slots: a run from 10 up to 13 adds 3, though it is one sample.
        shared.frames_written.fetch_add(target - first);
        mem.any_written = true;
    } else {
        QM_TRY(repeat_slots(first, target, fps, enc, shared));
    }

    // Reached only after a successful write, so the next call compares against what was really
    // encoded.
    mem.written_since_open = true;
    mem.last_frame_number = frame_number;
    // Once overlays are in the last frame its pixels can't be reused, so the next write without
    // overlays is a Full one even if the screen hasn't changed.
    mem.last_composed = overlays;
    mem.last_had_cursor = has_cursor;
    mem.last_cursor = cursor_id;
    mem.last_monitor = monitor;
    mem.last_sprite_x = sx;
    mem.last_sprite_y = sy;
    // An empty box tells the next CursorOnly write that there is no old cursor to erase.
    mem.last_box = has_cursor ? box : PxRect{};
    mem.last_mode = mode;
    ++mem.mode_counts[int(mode)];
    return target;
}

}  // namespace qm::recorder
