// Synthetic scrolling pages for the stitcher's tests and benchmarks: text-like noise in which no
// two rows repeat, or numbered lines of text that differ only in their digits (the numbers
// inside the page or against one of its edges), with optional sticky header and footer (or ones
// that tell the scroll position, as a pager's status line does), plain gaps, a scrollbar at the
// right edge, lazy-load placeholder rows, a bar that appears above the footer mid-capture, a
// blinking caret and a clock. A page is never materialised: each row is made from the seed and
// its index when a frame needs it, so a 30,000-row page costs no more memory than one frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/image/rgba.hpp"

namespace qm::stitch::testing {

enum class Content : uint8_t {
    Text,         // every content row is noise on white, unique
    NearUniform,  // white, with a row of noise here and there (about one in 64)
    // Lines of kLineRows rows, the same text on every line but for its number (three digits,
    // four from line 1000 on; lines counted from 1), as a terminal shows a numbered listing. Two lines whose numbers
    // differ in one digit differ in at most 5 pixels of a row, which the row rule lets pass once
    // the page is 556 or more pixels wide.
    NumberedLines,
};

// Where a numbered line's number stands: a tenth of the width in, inside the compared columns at
// any width, or against the left or the right edge (two pixels in, as a terminal's border puts
// it), in the columns that comparisons leave out once the page is 400 or more pixels wide.
enum class NumberAt : uint8_t { Inside, LeftEdge, RightEdge };

inline constexpr uint32_t kLineRows = 13;

struct PageLayout {
    uint32_t width = 1920;
    uint32_t frame_height = 1080;
    uint32_t content_rows = 5000;
    Content content = Content::Text;
    NumberAt number_at = NumberAt::Inside;  // NumberedLines: where the number stands
    bool words = true;  // NumberedLines: the same words on every line beside the number
    uint32_t header = 0;  // sticky rows at the top of every frame
    uint32_t footer = 0;  // sticky rows at the bottom of every frame
    bool gaps = false;    // plain white gaps of 12 to 40 rows between blocks of text
    uint32_t scrollbar = 0;  // width of a scrollbar (track and thumb) over the body's right edge
    // Bottom body rows drawn as grey placeholder bars in every frame but the one at the end of
    // the page, as if that content were still loading.
    uint32_t lazy_rows = 0;
    // From frame number grow_at on, a bar of grow_rows rows shows above the footer.
    uint32_t grow_rows = 0;
    uint32_t grow_at = UINT32_MAX;
    // A two-pixel caret at the end of the second content line, shown in even-numbered frames and
    // hidden in odd ones (the first frame shows it, and so does the result).
    bool caret = false;
    // A clock digit in the footer that counts the frames (frame number modulo 10); the result
    // shows the one of the last frame.
    bool clock = false;
    // The header's or the footer's rows (but the two at the frame's edge) show text about the
    // scroll position over the left half of the width, as a pager's status line tells the lines
    // in view: they change with every scroll. From frame number changing_from on: before it the
    // header shows what it shows at the top, and the footer is not there yet (its rows show the
    // content that follows the body). The result shows the header as the first frame shows it
    // and the footer as the last one does.
    bool changing_header = false;
    bool changing_footer = false;
    uint32_t changing_from = 0;
    // From content row repeat_from on, the content repeats itself every repeat_every rows (0:
    // never), as a list of identical entries does: steps a multiple of that apart match alike.
    uint32_t repeat_from = 0;
    uint32_t repeat_every = 0;
    uint32_t repeat_until = UINT32_MAX;  // the content row where the repetition stops
    uint64_t seed = 1;
};

class Page {
public:
    explicit Page(const PageLayout& layout);
    const PageLayout& layout() const { return layout_; }

    // Rows of content visible between the bands of frame number `index`.
    uint32_t body_rows(uint32_t index) const;
    // The scroll position (first visible content row) at which frame `index` shows the end.
    uint64_t last_position(uint32_t index) const;
    // The positions a capture passes when it scrolls by `steps` (used in turn, repeating) from
    // the top until the end of the page; the last position is always the end.
    std::vector<uint64_t> positions(std::span<const uint32_t> steps) const;

    // Frame number `index` scrolled to `position`. `at_end` frames show no loading placeholders.
    Rgba frame(uint32_t index, uint64_t position, bool at_end) const;

    // Full-width pixel rows of the page's parts.
    void content_row(uint64_t y, uint8_t* out) const;
    void placeholder_row(uint64_t y, uint8_t* out) const;
    // `shown`: the scroll position that a changing band's text tells (0 for any other band).
    void header_row(uint64_t y, uint8_t* out, uint64_t shown = 0) const;
    void footer_row(uint64_t y, uint8_t* out, uint64_t shown = 0) const;
    void bar_row(uint64_t y, uint8_t* out) const;

    // What a stitcher should produce: the header, the content rows, the footer (with the bar
    // above it once it has grown), with the scrollbar strip cut off. For a page whose bar
    // appeared at scroll position grow_position, the bar also stands once in the content,
    // hiding the content rows it covered in the frame where it appeared.
    // last_frame and last_position: the number and the scroll position of the last frame
    // pushed, whose footer the result ends with.
    Rgba expected(std::optional<uint64_t> grow_position = std::nullopt, uint32_t last_frame = 0,
                  uint64_t last_position = 0) const;

private:
    bool is_gap(uint64_t y) const;
    void numbered_row(uint64_t y, uint8_t* out) const;
    void draw_caret(uint8_t* row) const;
    void draw_clock(uint32_t frame, uint64_t footer_y, uint8_t* row) const;
    void draw_status(uint64_t y, uint32_t rows, uint64_t shown, uint8_t* row) const;
    // The position a changing band tells in frame `index` at `position`.
    uint64_t shown(uint32_t index, uint64_t position) const { return index >= layout_.changing_from ? position : 0; }
    PageLayout layout_;
    std::vector<uint8_t> gap_;  // one flag per content row
};

}  // namespace qm::stitch::testing
