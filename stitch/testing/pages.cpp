// Synthetic scrolling pages (see pages.hpp).
#include "stitch/testing/pages.hpp"

#include <algorithm>
#include <cstring>

namespace qm::stitch::testing {

namespace {

uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

void fill(uint8_t* out, uint32_t width, uint8_t r, uint8_t g, uint8_t b) {
    for (uint32_t x = 0; x < width; ++x) {
        out[x * 4] = r, out[x * 4 + 1] = g, out[x * 4 + 2] = b, out[x * 4 + 3] = 255;
    }
}

// Dark "ink" specks on a light background, one random stream per row, so that no two rows are
// alike and every row has far too many colour runs to pass for a placeholder.
void noise(uint8_t* out, uint32_t width, uint64_t seed, uint8_t bg_r, uint8_t bg_g, uint8_t bg_b) {
    uint64_t s = mix(seed);
    for (uint32_t x = 0; x < width; ++x) {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        uint8_t* p = out + x * 4;
        if ((s & 3) == 0) {
            const uint8_t ink = uint8_t((s >> 8) & 0x7f);
            p[0] = ink, p[1] = uint8_t(ink + ((s >> 16) & 15)), p[2] = uint8_t(ink + ((s >> 24) & 31));
        } else {
            p[0] = bg_r, p[1] = bg_g, p[2] = bg_b;
        }
        p[3] = 255;
    }
}

// A 5 x 7 font of the ten digits, one byte per glyph row, bit 4 the leftmost pixel.
constexpr uint8_t kDigits[10][7] = {
    {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}, {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e},
    {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}, {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e},
    {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}, {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e},
    {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e}, {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}, {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x01, 0x0e},
};
constexpr uint32_t kGlyphTop = 3;  // the first of a line's seven glyph rows
constexpr uint32_t kCaretAt = 50;   // columns from the right edge to the caret

// Glyph row g (0..6) of digit d at column x of a row, in ink.
void draw_digit(uint8_t* row, uint32_t x, uint32_t d, uint32_t g, uint8_t ink) {
    for (uint32_t i = 0; i < 5; ++i) {
        if (kDigits[d][g] & (0x10 >> i)) {
            uint8_t* p = row + (x + i) * 4;
            p[0] = p[1] = p[2] = ink;
        }
    }
}

}  // namespace

Page::Page(const PageLayout& layout) : layout_(layout), gap_(layout.content_rows, 0) {
    if (layout_.content == Content::NearUniform) {
        for (uint64_t y = 0; y < layout_.content_rows; ++y) gap_[y] = (mix(layout_.seed * 7919 + y) & 63) != 0;
        if (!gap_.empty()) gap_[0] = 0;
        return;
    }
    if (!layout_.gaps) return;
    // Blocks of 60 to 250 text rows separated by gaps of 12 to 40 rows, at irregular spacing so
    // that scroll steps never line gaps up by chance.
    uint64_t y = 0, k = layout_.seed * 104729;
    while (y < layout_.content_rows) {
        y += 60 + mix(++k) % 191;
        const uint64_t len = 12 + mix(++k) % 29;
        for (uint64_t i = y; i < std::min<uint64_t>(y + len, layout_.content_rows); ++i) gap_[i] = 1;
        y += len;
    }
}

bool Page::is_gap(uint64_t y) const { return gap_[y] != 0; }

void Page::numbered_row(uint64_t y, uint8_t* out) const {
    fill(out, layout_.width, 255, 255, 255);
    const uint32_t g = uint32_t(y % kLineRows);
    if (g < kGlyphTop || g >= kGlyphTop + 7) return;
    const uint64_t line = y / kLineRows + 1;
    const uint32_t w = layout_.width;
    const uint32_t digits = line >= 1000 ? 4 : 3;
    // The hundreds digit stands at `at`; the words keep clear of the number's columns.
    uint32_t at = w / 10, clear_from = at >= 10 ? at - 10 : 0, clear_to = at + 22;
    if (layout_.number_at == NumberAt::LeftEdge) {
        at = 2 + (digits - 3) * 6;
        clear_from = 0, clear_to = at + 22;
    } else if (layout_.number_at == NumberAt::RightEdge) {
        at = w - 20;
        clear_from = at - 10 - (digits - 3) * 6, clear_to = w;
    }
    if (layout_.words) {
        // The same words on every line: specks of ink that depend on the glyph row alone, left
        // and right of the number.
        uint64_t s = mix(layout_.seed * 31 + g);
        for (uint32_t x = 20; x + 60 < w; ++x) {
            s ^= s << 13, s ^= s >> 7, s ^= s << 17;
            if (x >= clear_from && x < clear_to) continue;
            if ((s & 7) < 3) out[x * 4] = out[x * 4 + 1] = out[x * 4 + 2] = 30;
        }
    }
    if (line >= 1000) draw_digit(out, at - 6, uint32_t(line / 1000 % 10), g - kGlyphTop, 30);
    draw_digit(out, at, uint32_t(line / 100 % 10), g - kGlyphTop, 30);
    draw_digit(out, at + 6, uint32_t(line / 10 % 10), g - kGlyphTop, 30);
    draw_digit(out, at + 12, uint32_t(line % 10), g - kGlyphTop, 30);
}

void Page::draw_caret(uint8_t* row) const {
    for (uint32_t x = layout_.width - kCaretAt; x < layout_.width - kCaretAt + 2; ++x)
        row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = 0;
}

void Page::draw_clock(uint32_t frame, uint64_t footer_y, uint8_t* row) const {
    if (footer_y < 2 || footer_y >= 9) return;
    draw_digit(row, layout_.width - 120, frame % 10, uint32_t(footer_y - 2), 250);
}

void Page::content_row(uint64_t y, uint8_t* out) const {
    if (layout_.repeat_every > 0 && y >= layout_.repeat_from && y < layout_.repeat_until)
        y = layout_.repeat_from + (y - layout_.repeat_from) % layout_.repeat_every;
    if (layout_.content == Content::NumberedLines) {
        numbered_row(y, out);
        if (layout_.caret && y >= kLineRows && y < 2 * kLineRows) draw_caret(out);
        return;
    }
    if (is_gap(y)) {
        fill(out, layout_.width, 255, 255, 255);
    } else {
        noise(out, layout_.width, layout_.seed * 1000003 + y, 255, 255, 255);
    }
}

void Page::placeholder_row(uint64_t y, uint8_t* out) const {
    fill(out, layout_.width, 255, 255, 255);
    if (is_gap(y)) return;
    // A grey bar over about the left half, its ends varying from row to row like the blocks of a
    // loading skeleton (so that two placeholder rows are rarely alike).
    const uint64_t m = mix(y);
    const uint32_t from = layout_.width / 8 + uint32_t(m % (layout_.width / 32 + 1));
    const uint32_t to = layout_.width / 2 + uint32_t((m >> 20) % (layout_.width / 8 + 1));
    for (uint32_t x = from; x < to; ++x) out[x * 4] = out[x * 4 + 1] = out[x * 4 + 2] = 214;
}

// Row y (counted from the frame's edge) of a band of `rows` rows tells the position `shown`:
// text of its own over the left half, but in the band's two rows at the edge, which stand like a
// window's border.
void Page::draw_status(uint64_t y, uint32_t rows, uint64_t shown, uint8_t* row) const {
    if (y < 2 || y >= rows) return;
    noise(row, layout_.width / 2, mix(shown * 0x5151 + y) + layout_.seed, 250, 250, 250);
}

void Page::header_row(uint64_t y, uint8_t* out, uint64_t shown) const {
    noise(out, layout_.width, layout_.seed * 7 + 0x4ead000000ull + y, 40, 70, 160);
    if (layout_.changing_header) draw_status(y, layout_.header, shown, out);
}

void Page::footer_row(uint64_t y, uint8_t* out, uint64_t shown) const {
    noise(out, layout_.width, layout_.seed * 11 + 0xf007000000ull + y, 60, 60, 60);
    if (layout_.changing_footer) draw_status(layout_.footer - 1 - y, layout_.footer, shown, out);
}

void Page::bar_row(uint64_t y, uint8_t* out) const {
    noise(out, layout_.width, layout_.seed * 13 + 0xba40000000ull + y, 250, 220, 90);
}

uint32_t Page::body_rows(uint32_t index) const {
    const uint32_t bar = index >= layout_.grow_at ? layout_.grow_rows : 0;
    return layout_.frame_height - layout_.header - layout_.footer - bar;
}

uint64_t Page::last_position(uint32_t index) const {
    return layout_.content_rows > body_rows(index) ? layout_.content_rows - body_rows(index) : 0;
}

std::vector<uint64_t> Page::positions(std::span<const uint32_t> steps) const {
    std::vector<uint64_t> out{0};
    for (std::size_t k = 0; out.back() < last_position(uint32_t(out.size())); ++k) {
        const uint32_t index = uint32_t(out.size());
        out.push_back(std::min<uint64_t>(out.back() + steps[k % steps.size()], last_position(index)));
    }
    return out;
}

Rgba Page::frame(uint32_t index, uint64_t position, bool at_end) const {
    const uint32_t w = layout_.width, h = layout_.frame_height;
    Rgba img = Rgba::new_(w, h);
    const uint32_t body = body_rows(index);
    const uint32_t bar = h - layout_.header - layout_.footer - body;
    for (uint32_t y = 0; y < layout_.header; ++y) header_row(y, img.row(y), shown(index, position));
    for (uint32_t i = 0; i < body; ++i) {
        const uint64_t c = position + i;
        uint8_t* out = img.row(layout_.header + i);
        if (c >= layout_.content_rows) {
            fill(out, w, 255, 255, 255);
        } else if (!at_end && layout_.lazy_rows > 0 && i + layout_.lazy_rows >= body) {
            placeholder_row(c, out);
        } else {
            content_row(c, out);
            if (layout_.caret && index % 2 == 1 && c >= kLineRows && c < 2 * kLineRows) numbered_row(c, out);
        }
    }
    for (uint32_t y = 0; y < bar; ++y) bar_row(y, img.row(layout_.header + body + y));
    for (uint32_t y = 0; y < layout_.footer; ++y) {
        uint8_t* out = img.row(h - layout_.footer + y);
        if (layout_.changing_footer && index < layout_.changing_from) {
            const uint64_t c = position + body + bar + y;
            if (c < layout_.content_rows) {
                content_row(c, out);
            } else {
                fill(out, w, 255, 255, 255);
            }
            continue;
        }
        footer_row(y, out, shown(index, position));
        if (layout_.clock) draw_clock(index, y, out);
    }

    if (layout_.scrollbar > 0) {
        // The thumb's length and place follow the share of the page in view, as a browser's do.
        const uint64_t track = body + bar;
        const uint64_t total = std::max<uint64_t>(layout_.content_rows, 1);
        const uint64_t thumb = std::max<uint64_t>(track * body / total, 20);
        const uint64_t travel = track > thumb ? track - thumb : 0;
        const uint64_t end = std::max<uint64_t>(last_position(index), 1);
        const uint64_t top = travel * std::min(position, end) / end;
        for (uint64_t y = 0; y < track; ++y) {
            uint8_t* row = img.row(uint32_t(layout_.header + y));
            const bool in_thumb = y >= top && y < top + thumb;
            for (uint32_t x = w - layout_.scrollbar; x < w; ++x) {
                const uint8_t v = in_thumb ? 120 : 236;
                row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = v;
            }
        }
    }
    return img;
}

Rgba Page::expected(std::optional<uint64_t> grow_position, uint32_t last_frame, uint64_t last_position) const {
    const uint32_t w = layout_.width;
    const bool grown = grow_position.has_value();
    const uint64_t bar = grown ? layout_.grow_rows : 0;
    std::vector<uint64_t> content;  // content row per body row of the result, UINT64_MAX for bar
    if (grown) {
        const uint64_t hidden_from = *grow_position + body_rows(layout_.grow_at);
        for (uint64_t y = 0; y < hidden_from; ++y) content.push_back(y);
        for (uint64_t y = 0; y < bar; ++y) content.push_back(UINT64_MAX - bar + y);
        for (uint64_t y = hidden_from + bar; y < layout_.content_rows; ++y) content.push_back(y);
    } else {
        for (uint64_t y = 0; y < layout_.content_rows; ++y) content.push_back(y);
    }
    const uint64_t rows = layout_.header + content.size() + bar + layout_.footer;
    std::vector<uint8_t> px(rows * w * 4);
    uint64_t at = 0;
    auto next = [&]() { return px.data() + (at++) * w * 4; };
    for (uint32_t y = 0; y < layout_.header; ++y) header_row(y, next());
    for (uint64_t c : content) {
        if (c >= UINT64_MAX - bar) {
            bar_row(c - (UINT64_MAX - bar), next());
        } else {
            content_row(c, next());
        }
    }
    for (uint64_t y = 0; y < bar; ++y) bar_row(y, next());
    for (uint32_t y = 0; y < layout_.footer; ++y) {
        uint8_t* row = next();
        footer_row(y, row, shown(last_frame, last_position));
        if (layout_.clock) draw_clock(last_frame, y, row);
    }

    const uint32_t kept = w - layout_.scrollbar;
    if (layout_.scrollbar > 0) {
        for (uint64_t y = 0; y < rows; ++y) std::memmove(px.data() + y * kept * 4, px.data() + y * w * 4, kept * 4);
        px.resize(rows * kept * 4);
    }
    return Rgba::from_raw(kept, uint32_t(rows), std::move(px));
}

}  // namespace qm::stitch::testing
