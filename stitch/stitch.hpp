// The scrolling-capture stitcher: joins the frames grabbed while a page scrolls under a fixed
// screen rectangle into one tall image. This header holds the `Stitcher` the capture job drives,
// the row comparison rules every search shares, and the page-colour tools that tell loading
// placeholders from page background. The searches themselves are declared in stitch/search.hpp,
// the settle tests in stitch/settle.hpp.
//
// The stitcher reports no errors: every operation gives an outcome or an optional result, and
// its decisions go to the log at Debug level under the target "quillmark_stitch".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/image/rgba.hpp"

namespace qm::stitch {

inline constexpr std::string_view kLogTarget = "quillmark_stitch";

// The channel tolerance and the smallest row limit the capture job hands to the stitcher.
inline constexpr uint8_t kTolerance = 6;
inline constexpr uint32_t kMinMaxHeight = 500;

// The canvas never grows past this many bytes, whatever the row limit says: the row limit comes
// straight from the settings with no upper bound, and a canvas that outgrows memory must end the
// capture rather than the program. 1 GiB holds about 140,000 rows of a 1920-pixel-wide page.
inline constexpr uint64_t kCanvasByteLimit = uint64_t(1) << 30;

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Every channel of a and b differs by at most `limit`.
inline bool near(Rgb a, Rgb b, int limit) {
    auto d = [](uint8_t x, uint8_t y) { return x > y ? x - y : y - x; };
    return d(a.r, b.r) <= limit && d(a.g, b.g) <= limit && d(a.b, b.b) <= limit;
}
inline Rgb rgb_at(const uint8_t* px) { return Rgb{px[0], px[1], px[2]}; }

// The compared columns of a capture and the tolerance: the middle 90 % of the columns, so that
// scrollbars and window edges at the sides never disturb a comparison. Appended rows are still
// copied at full width.
struct CompareWindow {
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t x0 = 0;
    uint64_t x1 = 0;
    uint8_t tolerance = kTolerance;

    static CompareWindow make(uint64_t width, uint64_t height, uint8_t tolerance = kTolerance);
    uint64_t columns() const { return x1 - x0; }
    uint64_t stride() const { return width * 4; }
    // How many compared pixels of a row may differ while the row still matches.
    uint64_t max_failing_pixels() const { return columns() / 100; }
    // The compared part of row y of a frame.
    const uint8_t* compared(const uint8_t* frame, uint64_t y) const { return frame + y * stride() + x0 * 4; }
    std::span<const uint8_t> compared_span(const uint8_t* frame, uint64_t y) const {
        return {compared(frame, y), columns() * 4};
    }
};

// Two pixels are equal when red, green and blue each differ by at most `tolerance`.
inline bool pixels_equal(const uint8_t* a, const uint8_t* b, uint8_t tolerance) {
    auto d = [](uint8_t x, uint8_t y) { return x > y ? x - y : y - x; };
    return d(a[0], b[0]) <= tolerance && d(a[1], b[1]) <= tolerance && d(a[2], b[2]) <= tolerance;
}

// The row match rule: the compared bytes of the two rows are identical, or at most
// window.max_failing_pixels() of the compared pixels differ. Both pointers are row starts.
bool rows_match(const CompareWindow& window, const uint8_t* row_a, const uint8_t* row_b);

// Row y of frame a matches row y of frame b.
bool same_row(const CompareWindow& window, const uint8_t* a, const uint8_t* b, uint64_t y);

// True when at most max_failing of the rows start .. end - 1 of frame a fail to match the same
// rows of frame b; true for an empty range.
bool rows_unchanged(const CompareWindow& window, const uint8_t* a, const uint8_t* b, uint64_t start,
                    uint64_t end, uint64_t max_failing);

// The exact 64-bit hash of the compared pixels of a row (alpha ignored; no tolerance).
uint64_t row_hash(const CompareWindow& window, const uint8_t* frame, uint64_t y);
uint64_t row_hash(std::span<const uint8_t> pixels);

// Runs along a row's compared pixels: a pixel more than 10 away from the first pixel of the
// current run opens the next run. Counting stops at `cap` (the callers only ask "at least 4" or
// "at least 8").
uint32_t run_count(const CompareWindow& window, const uint8_t* frame, uint64_t y, uint32_t cap);
inline constexpr uint32_t kTexturedRuns = 4;
inline constexpr uint32_t kComplexRuns = 8;

// The most frequent colour of a span at 15-bit precision (see the .cpp); black for no pixels.
Rgb dominant_color(std::span<const uint8_t> pixels);

struct ColorRun {
    Rgb rgb;       // the run's first pixel
    uint64_t len;  // pixels in the run
    friend bool operator==(const ColorRun&, const ColorRun&) = default;
};

// The flat colour runs of a span, keeping runs of at least a tenth of its pixels; none when the
// span has more than max_runs runs.
std::optional<std::vector<ColorRun>> color_runs(std::span<const uint8_t> pixels, std::size_t max_runs);

// Up to 8 background colours of a frame: the colours of its plain rows, or, without enough plain
// rows, the colour that covers the most of its rows.
std::vector<Rgb> derive_page_colors(const CompareWindow& window, const uint8_t* frame, uint64_t height);

// A row of a few flat runs at least one of which is not a page colour: a loading placeholder.
bool is_placeholder_row(std::span<const uint8_t> row, std::span<const Rgb> page_colors);

// Static bands: rows at the top and at the bottom that did not change between two frames.
struct Bands {
    uint64_t header = 0;
    uint64_t footer = 0;
    friend bool operator==(const Bands&, const Bands&) = default;
};
Bands detect_bands(const CompareWindow& window, const uint8_t* prev, const uint8_t* next);

struct PushOutcome {
    enum class Kind : uint8_t { Added = 0, Unchanged = 1, Done = 2, NoOverlap = 3 };
    Kind kind = Kind::NoOverlap;
    uint64_t rows = 0;  // rows appended; only for Added

    static PushOutcome added(uint64_t rows) { return {Kind::Added, rows}; }
    static PushOutcome unchanged() { return {Kind::Unchanged, 0}; }
    static PushOutcome done() { return {Kind::Done, 0}; }
    static PushOutcome no_overlap() { return {Kind::NoOverlap, 0}; }
    friend bool operator==(const PushOutcome&, const PushOutcome&) = default;
};
// "Added 300", "Unchanged", "Done", "NoOverlap".
std::string to_string(const PushOutcome& outcome);

struct PlaceholderCount {
    uint32_t new_rows = 0;
    uint32_t placeholder_rows = 0;
    friend bool operator==(const PlaceholderCount&, const PlaceholderCount&) = default;
};

// Result of the relaxed search: the header grew by extra_header rows, the content moved by
// step, and stale_rows (rows of the new frame) should overwrite what the canvas holds for them.
struct RelaxedMatch {
    uint64_t extra_header = 0;
    uint64_t step = 0;
    std::vector<uint64_t> stale_rows;
};

// Result of re-matching after a layout change: the new bands, the step, and stale rows. A rival
// is another step that matched as well as `step` with nothing to tell them apart; by_wheel says
// that only the expected step chose `step` among steps that matched as well, shorter_alike that
// one of those was shorter.
struct Rematch {
    uint64_t header = 0;
    uint64_t footer = 0;
    uint64_t step = 0;
    std::vector<uint64_t> stale_rows;
    std::optional<uint64_t> rival;
    bool shorter_alike = false;
    bool by_wheel = false;
};

class RowHashes;

// One stitcher per scrolling capture, owned by the capture job's thread.
class Stitcher {
public:
    // max_height: the most rows the result may hold, used as given. canvas_byte_limit bounds the
    // canvas whatever max_height says.
    explicit Stitcher(uint32_t max_height, uint64_t canvas_byte_limit = kCanvasByteLimit);
    ~Stitcher();
    Stitcher(Stitcher&&) noexcept;
    Stitcher& operator=(Stitcher&&) noexcept;

    // The stitcher of a capture whose settings say `scroll_max_height`: values below 500 are
    // raised to 500.
    static Stitcher for_capture(uint32_t scroll_max_height);

    // Offers the next settled grab; see stitcher.cpp for the steps. The frame is taken by value:
    // a caller that moves it in saves a copy, since an accepted frame becomes the previous one.
    // expected_step, when known, is how many rows the caller's scroll should have moved the page;
    // it decides between steps that match alike and nothing else tells apart. Where nothing
    // does, the push gives NoOverlap rather than guess.
    PushOutcome push(Rgba frame, std::optional<uint64_t> expected_step = std::nullopt);
    // Ends the capture: the canvas with the last footer under it, a scrollbar strip cut off.
    Rgba finish() &&;
    // How many of the rows a settling frame would add still look like placeholders; none when
    // the frame is malformed, of another size, or matches at no step.
    std::optional<PlaceholderCount> placeholder_rows(const Rgba& frame) const;
    // Takes the flat colours that stayed on screen through a timed-out wait as page colours.
    void learn_page_colors(const Rgba& frame);

    // The searches against the last accepted frame, as `push` runs them (stitch/search.hpp).
    std::optional<uint64_t> find_overlap(const CompareWindow& window, const uint8_t* frame,
                                         uint64_t header, uint64_t footer) const;
    std::optional<RelaxedMatch> find_overlap_fallback(const CompareWindow& window, const uint8_t* frame,
                                                      uint64_t header, uint64_t footer) const;
    std::optional<Rematch> rematch(const CompareWindow& window, const uint8_t* frame) const;

    uint32_t max_height() const { return max_height_; }
    uint8_t tolerance() const { return tolerance_; }
    bool crop_scrollbar() const { return crop_scrollbar_; }
    void set_crop_scrollbar(bool on) { crop_scrollbar_ = on; }
    uint64_t width() const { return width_; }
    uint64_t height() const { return height_; }
    uint64_t frames() const { return frames_; }
    uint64_t canvas_rows() const { return canvas_rows_; }
    uint64_t header_rows() const { return header_rows_; }
    uint64_t footer_rows() const { return footer_rows_; }
    bool layout_known() const { return layout_known_; }
    std::optional<uint64_t> last_step() const { return last_step_; }
    const std::vector<Rgb>& page_colors() const { return page_colors_; }
    // The last frame was appended at the step the caller expected although a shorter one
    // matched as well, and no frame has moved the page since: if the page ended there, its
    // scroll fell short of the wheel's and the last rows may stand twice. A capture that ends
    // now is not sure to be whole.
    bool end_unsure() const { return end_unsure_; }
    // The stitched height so far: canvas rows plus the pending footer.
    uint64_t stitched_height() const { return canvas_rows_ + footer_rows_; }
    // The canvas rows (without the pending footer), for tests and progress previews.
    std::span<const uint8_t> canvas() const { return canvas_; }

private:
    PushOutcome push_first(Rgba& frame);
    PushOutcome push_later(Rgba& frame, std::optional<uint64_t> expected_step);
    // max_height_, bounded by what the canvas may hold at the capture width.
    uint64_t row_limit() const;
    bool frame_fits(const Rgba& frame) const;

    uint32_t max_height_;
    uint64_t canvas_byte_limit_;
    uint8_t tolerance_ = kTolerance;
    bool crop_scrollbar_ = true;
    uint64_t width_ = 0;
    uint64_t height_ = 0;
    std::vector<uint8_t> canvas_;
    uint64_t canvas_rows_ = 0;
    std::vector<uint8_t> pending_footer_;
    std::vector<uint8_t> prev_frame_;
    std::vector<uint8_t> first_frame_;  // its right-hand columns that the scrollbar test reads
    std::vector<Rgb> page_colors_;
    bool layout_known_ = false;
    uint64_t header_rows_ = 0;
    uint64_t footer_rows_ = 0;
    uint64_t frames_ = 0;
    uint32_t unchanged_ = 0;
    std::optional<uint64_t> last_step_;
    // The row hashes of prev_frame_, kept from the push that accepted it so that the next
    // search does not hash that frame again.
    std::unique_ptr<RowHashes> prev_hashes_;
    // Set when the canvas could not grow: the capture is over, every later push gives Done.
    bool canvas_exhausted_ = false;
    bool end_unsure_ = false;
};

}  // namespace qm::stitch
