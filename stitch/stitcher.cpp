// The Stitcher's entry points: push (offer a settled grab), finish (the stitched image) and the
// placeholder probe the capture job asks while a scrolled page settles.
#include <algorithm>
#include <cstring>
#include <new>

#include "core/base/log.hpp"
#include "stitch/search.hpp"
#include "stitch/settle.hpp"
#include "stitch/stitch.hpp"

namespace qm::stitch {

namespace {

uint64_t clamp0(int64_t v) { return v > 0 ? uint64_t(v) : 0; }

// The rightmost kScrollbarColumns columns of a frame (all of a narrower one), the only part of
// it that the scrollbar test reads.
std::vector<uint8_t> right_columns(const std::vector<uint8_t>& frame, uint64_t width, uint64_t height) {
    const uint64_t keep = std::min(width, settle::kScrollbarColumns);
    std::vector<uint8_t> out(keep * 4 * height);
    for (uint64_t y = 0; y < height; ++y)
        std::memcpy(out.data() + y * keep * 4, frame.data() + (y * width + width - keep) * 4, keep * 4);
    return out;
}

}  // namespace

Stitcher::Stitcher(uint32_t max_height, uint64_t canvas_byte_limit)
    : max_height_(max_height), canvas_byte_limit_(canvas_byte_limit) {}
Stitcher::~Stitcher() = default;
Stitcher::Stitcher(Stitcher&&) noexcept = default;
Stitcher& Stitcher::operator=(Stitcher&&) noexcept = default;

Stitcher Stitcher::for_capture(uint32_t scroll_max_height) {
    return Stitcher(std::max(scroll_max_height, kMinMaxHeight));
}

bool Stitcher::frame_fits(const Rgba& frame) const {
    return frame.data().size() == uint64_t(frame.width()) * frame.height() * 4;
}

uint64_t Stitcher::row_limit() const {
    const uint64_t stride = width_ * 4;
    const uint64_t by_bytes = stride > 0 ? canvas_byte_limit_ / stride : max_height_;
    return std::min<uint64_t>(max_height_, std::max<uint64_t>(by_bytes, 1));
}

std::optional<uint64_t> Stitcher::find_overlap(const CompareWindow& window, const uint8_t* frame,
                                               uint64_t header, uint64_t footer) const {
    FramePair pair(window, prev_frame_.data(), frame, last_step_, page_colors_);
    return stitch::find_overlap(pair, header, footer);
}

std::optional<RelaxedMatch> Stitcher::find_overlap_fallback(const CompareWindow& window, const uint8_t* frame,
                                                            uint64_t header, uint64_t footer) const {
    FramePair pair(window, prev_frame_.data(), frame, last_step_, page_colors_);
    return stitch::find_overlap_fallback(pair, header, footer);
}

std::optional<Rematch> Stitcher::rematch(const CompareWindow& window, const uint8_t* frame) const {
    FramePair pair(window, prev_frame_.data(), frame, last_step_, page_colors_);
    return stitch::rematch(pair, header_rows_, footer_rows_);
}

PushOutcome Stitcher::push(Rgba frame, std::optional<uint64_t> expected_step) {
    if (frame.width() == 0 || frame.height() == 0 || !frame_fits(frame)) return PushOutcome::no_overlap();
    try {
        return frames_ == 0 ? push_first(frame) : push_later(frame, expected_step);
    } catch (const std::bad_alloc&) {
        // Every allocation of a push happens before its first change to the state, so the
        // stitcher still holds the capture as it was; it just cannot take more of it.
        log::debug(kLogTarget, "stitch: out of memory at {} rows, ending the capture", stitched_height());
        canvas_exhausted_ = true;
        return PushOutcome::done();
    }
}

PushOutcome Stitcher::push_first(Rgba& frame) {
    const uint64_t w = frame.width(), h = frame.height();
    const uint64_t stride = w * 4;
    const uint64_t limit = std::min<uint64_t>(max_height_, canvas_byte_limit_ / stride);
    const uint64_t rows = std::min<uint64_t>(std::max<uint64_t>(limit, 1), h);
    const CompareWindow window = CompareWindow::make(w, h, tolerance_);

    // The canvas takes the address space of everything it may ever hold at once: the system
    // backs only the pages that rows are written to, so a push never moves the canvas and memory
    // follows the image. Where that much cannot be had at once, it grows by doubling instead.
    std::vector<uint8_t> canvas;
    try {
        canvas.reserve(std::max<uint64_t>(limit, 1) * stride);
    } catch (const std::bad_alloc&) {
        log::debug(kLogTarget, "stitch: no room for {} rows at once; the canvas grows as it goes", limit);
    }
    canvas.assign(frame.data().begin(), frame.data().begin() + rows * stride);
    std::vector<uint8_t> first = right_columns(frame.data(), w, h);
    std::vector<Rgb> colors = derive_page_colors(window, frame.data().data(), h);
    colors.insert(colors.end(), page_colors_.begin(), page_colors_.end());
    auto hashes = std::make_unique<RowHashes>(h);

    width_ = w;
    height_ = h;
    canvas_ = std::move(canvas);
    canvas_rows_ = rows;
    pending_footer_.clear();
    layout_known_ = false;
    header_rows_ = footer_rows_ = 0;
    prev_frame_ = std::move(frame.data());
    first_frame_ = std::move(first);
    page_colors_ = std::move(colors);
    prev_hashes_ = std::move(hashes);
    end_unsure_ = false;
    frames_ = 1;
    unchanged_ = 0;
    last_step_.reset();
    return PushOutcome::added(rows);
}

PushOutcome Stitcher::push_later(Rgba& frame, std::optional<uint64_t> expected_step) {
    if (frame.width() != width_ || frame.height() != height_) {
        log::debug(kLogTarget, "stitch: frame {}x{} differs from session {}x{}", frame.width(), frame.height(),
                   width_, height_);
        return PushOutcome::no_overlap();
    }
    const uint64_t limit = row_limit();
    if (canvas_exhausted_ || canvas_rows_ + footer_rows_ >= limit) return PushOutcome::done();

    const CompareWindow window = CompareWindow::make(width_, height_, tolerance_);
    const uint8_t* px = frame.data().data();
    const int64_t height = int64_t(height_);
    const uint64_t h0 = layout_known_ ? header_rows_ : 0;
    const uint64_t f0 = layout_known_ ? footer_rows_ : 0;
    const uint64_t end = clamp0(height - int64_t(f0));
    const uint64_t span = clamp0(height - int64_t(f0) - int64_t(h0));
    const uint64_t still_allowed = std::max<uint64_t>(span / 50, 1);
    auto still = [this] {
        ++unchanged_;
        return unchanged_ == 1 ? PushOutcome::unchanged() : PushOutcome::done();
    };
    FramePair pair(window, prev_frame_.data(), px, last_step_, page_colors_, prev_hashes_.get());
    pair.set_expected_step(expected_step);
    const std::optional<Bands> layout = layout_known_ ? std::optional<Bands>(Bands{h0, f0}) : std::nullopt;
    const bool looks_still = rows_unchanged(window, prev_frame_.data(), px, h0, end, still_allowed);
    std::optional<Found> found;
    if (looks_still && !beside_changed(pair, h0, end, still_allowed)) {
        // The tolerant rule alone takes lines that differ in a digit for the same line, and so a
        // scroll that lines such lines up for no movement at all. Only where the rows are also
        // the same byte for byte, or no step explains them better, has the page stood still.
        const uint64_t still_failing = unmoved_failing(pair, h0, end);
        if (still_failing <= still_allowed) return still();
        found = stitch::find_step(pair, layout);
        if (!found || found->rival || !moved_clearly(pair, *found, still_failing, h0, end)) return still();
    } else if (looks_still) {
        // The compared columns stood still while the columns beside them changed: the page's
        // changing text may lie there, as a terminal's numbers against its border do.
        Beside beside = search_beside(pair, layout, h0, end, still_allowed, false);
        if (beside.kind == Beside::Kind::Still) return still();
        if (beside.kind == Beside::Kind::Undecided) {
            // The page moved, but guessing by how much would append rows twice or leave some
            // out; the capture ends instead, and what was stitched so far is right.
            log::debug(kLogTarget, "stitch: moved beside the compared columns by steps that match alike; not guessing");
            return PushOutcome::no_overlap();
        }
        found = std::move(beside.found);
    } else {
        found = stitch::find_step(pair, layout);
        if (!found) found = stitch::find_step_past_bands(pair, layout);
        if (!found) {
            if (layout_known_) {
                log::debug(kLogTarget, "stitch: no overlap found");
            } else {
                log::debug(kLogTarget, "stitch: no overlap found for first scroll");
            }
            return PushOutcome::no_overlap();
        }
        if (found->rival || found->by_wheel) {
            // The compared columns match at several steps alike, and at most the wheel's
            // distance chose between them; the columns beside them may tell by their pixels.
            Beside beside = search_beside(pair, layout, h0, end, still_allowed, true);
            if (beside.kind == Beside::Kind::Moved && (found->rival || !beside.found.by_wheel))
                found = std::move(beside.found);
        }
    }
    if (found->rival) {
        // Guessing here would append rows twice or leave some out; the capture ends instead,
        // and what was stitched so far is right.
        log::debug(kLogTarget, "stitch: steps {} and {} match alike; not guessing", found->step, *found->rival);
        return PushOutcome::no_overlap();
    }
    // A status line that tells the lines in view changes with every scroll and is no static
    // band; stitched like content it would stand between the lines it covered. It joins the
    // footer instead, which the result shows as the last frame does; a footer that a re-match
    // just moved over rows that were content in the previous frame stays as the re-match found it.
    const uint64_t footer_grown =
        !layout_known_ || found->footer == footer_rows_ ? stitch::fit_changing_footer(pair, *found) : 0;
    const uint64_t h = found->header, f = found->footer, s = found->step;
    const bool shorter_alike = found->shorter_alike;
    const std::vector<uint64_t> stale = std::move(found->stale_rows);

    // Everything below is worked out before anything changes, and every allocation happens
    // first, so that running out of memory leaves the stitcher as it was.
    const uint64_t stride = width_ * 4;
    // The canvas ends with the previous frame's rows above its footer. Once the bands are
    // decided, a footer that grows over a changing band takes that band's rows, appended with
    // the previous frame as content, back out of the canvas, as the first decision takes the
    // first frame's footer out; the rows it covered are appended from the new frame.
    const uint64_t base_rows = clamp0(int64_t(canvas_rows_) - int64_t(layout_known_ ? footer_grown : f));
    const uint64_t built_footer = layout_known_ ? footer_rows_ + footer_grown : f;
    const uint64_t start = std::max(clamp0(height - int64_t(built_footer) - int64_t(s)), h);
    const uint64_t rows = std::min(clamp0(height - int64_t(f) - int64_t(start)),
                                   clamp0(int64_t(limit) - int64_t(f) - int64_t(base_rows)));
    // Room for the appended rows and the footer that finish puts under them; growth doubles but
    // never passes what the row limit can need.
    const uint64_t need = (base_rows + rows + f) * stride;
    if (canvas_.capacity() < need) {
        const uint64_t cap = std::min(std::max<uint64_t>(2 * canvas_.capacity(), need), std::max(need, limit * stride));
        canvas_.reserve(cap);
    }
    std::vector<uint8_t> footer(px + (height_ - f) * stride, px + height_ * stride);

    if (!layout_known_) {
        layout_known_ = true;
    } else if (f != footer_rows_) {
        log::debug(kLogTarget, "stitch: footer {} -> {} rows", footer_rows_, f);
    }
    header_rows_ = h;
    footer_rows_ = f;
    canvas_.resize(base_rows * stride);
    canvas_rows_ = base_rows;

    // Rows that were still loading when they were first appended get their settled version.
    for (uint64_t r : stale) {
        const int64_t at = int64_t(canvas_rows_) - height + int64_t(built_footer) + int64_t(s) + int64_t(r);
        if (at < 0 || uint64_t(at) >= canvas_rows_) continue;
        std::memcpy(canvas_.data() + uint64_t(at) * stride, px + r * stride, stride);
    }
    pending_footer_ = std::move(footer);
    canvas_.insert(canvas_.end(), px + start * stride, px + (start + rows) * stride);
    canvas_rows_ += rows;

    prev_frame_.swap(frame.data());
    *prev_hashes_ = pair.take_next_hashes();
    ++frames_;
    unchanged_ = 0;
    last_step_ = s;
    end_unsure_ = shorter_alike;
    return PushOutcome::added(rows);
}

Rgba Stitcher::finish() && {
    if (frames_ == 0) return Rgba();
    uint64_t strip = 0;
    if (frames_ >= 2 && crop_scrollbar_) {
        const std::vector<uint8_t> last = right_columns(prev_frame_, width_, height_);
        if (width_ >= settle::kScrollbarColumns)
            strip = settle::scrollbar_strip(first_frame_, last, settle::kScrollbarColumns, height_, header_rows_,
                                            footer_rows_);
    }
    const uint64_t stride = width_ * 4;
    std::vector<uint8_t> image = std::move(canvas_);
    uint64_t rows = canvas_rows_;
    try {
        image.insert(image.end(), pending_footer_.begin(), pending_footer_.end());
        rows += pending_footer_.size() / stride;
    } catch (const std::bad_alloc&) {
        // The canvas keeps room for the footer, so this only happens when the footer outgrew it
        // in a way the pushes could not foresee; the content is worth more than the footer.
        log::debug(kLogTarget, "stitch: out of memory adding the footer; returning the canvas alone");
    }
    if (strip > 0) {
        log::debug(kLogTarget, "stitch: cropping a {} px scrollbar", strip);
        const uint64_t kept = (width_ - strip) * 4;
        // Cropping in place: every row moves left to its new start, top to bottom, so no row is
        // overwritten before it is read, and no second buffer of the full size is needed.
        for (uint64_t y = 0; y < rows; ++y) std::memmove(image.data() + y * kept, image.data() + y * stride, kept);
        image.resize(rows * kept);
        return Rgba::from_raw(uint32_t(width_ - strip), uint32_t(rows), std::move(image));
    }
    image.resize(rows * stride);
    return Rgba::from_raw(uint32_t(width_), uint32_t(rows), std::move(image));
}

std::optional<PlaceholderCount> Stitcher::placeholder_rows(const Rgba& frame) const {
    if (frame.width() == 0 || frame.height() == 0 || !frame_fits(frame)) return std::nullopt;
    const uint8_t* px = frame.data().data();
    if (frames_ == 0) {
        const CompareWindow window = CompareWindow::make(frame.width(), frame.height(), tolerance_);
        std::vector<Rgb> colors = derive_page_colors(window, px, frame.height());
        colors.insert(colors.end(), page_colors_.begin(), page_colors_.end());
        uint32_t count = 0;
        for (uint64_t y = 0; y < frame.height(); ++y) {
            if (is_placeholder_row(window.compared_span(px, y), colors)) ++count;
        }
        return PlaceholderCount{frame.height(), count};
    }
    if (frame.width() != width_ || frame.height() != height_) return std::nullopt;
    const CompareWindow window = CompareWindow::make(width_, height_, tolerance_);
    // The probe only reads: the previous frame's cached hashes are borrowed, never replaced.
    FramePair pair(window, prev_frame_.data(), px, last_step_, page_colors_, prev_hashes_.get());
    auto count = [&](uint64_t f, uint64_t s) {
        uint32_t placeholders = 0;
        for (uint64_t y = height_ - f - s; y < height_ - f; ++y) {
            if (is_placeholder_row(window.compared_span(px, y), page_colors_)) ++placeholders;
        }
        return PlaceholderCount{uint32_t(s), placeholders};
    };
    {
        // As a push would see it: where the compared columns stood still but the columns beside
        // them changed, the step is the one found there, or there is none.
        const uint64_t h0 = layout_known_ ? header_rows_ : 0, f0 = layout_known_ ? footer_rows_ : 0;
        const uint64_t end = height_ > f0 ? height_ - f0 : 0;
        const uint64_t allowed = std::max<uint64_t>((end > h0 ? end - h0 : 0) / 50, 1);
        if (rows_unchanged(window, prev_frame_.data(), px, h0, end, allowed) && beside_changed(pair, h0, end, allowed)) {
            const auto layout = layout_known_ ? std::optional<Bands>(Bands{h0, f0}) : std::nullopt;
            const Beside beside = search_beside(pair, layout, h0, end, allowed, false);
            if (beside.kind != Beside::Kind::Moved) return std::nullopt;
            return count(beside.found.footer, beside.found.step);
        }
    }
    const Bands bands = layout_known_ ? Bands{header_rows_, footer_rows_} : static_bands(pair);
    const uint64_t h = bands.header, f = bands.footer;
    if (height_ < h + f + 4) return std::nullopt;
    const bool unchanged = rows_unchanged(window, prev_frame_.data(), px, h, height_ - f,
                                          std::max<uint64_t>((height_ - h - f) / 50, 1));
    std::optional<uint64_t> s = stitch::find_overlap(pair, h, f);
    if (!s && !unchanged) {
        if (auto relaxed = stitch::find_overlap_fallback(pair, h, f)) s = relaxed->step;
    }
    if (!s) return std::nullopt;
    return count(f, *s);
}

}  // namespace qm::stitch
