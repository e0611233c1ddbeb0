// Tool and style changes: switching tools, palette colours, stepping widths, text and arrow
// style properties, and the automatic colours of covering text.
#include <algorithm>
#include <cmath>
#include <map>

#include "app/overlay/session/overlay.hpp"
#include "app/overlay/session/shapes.hpp"
#include "core/annotate/doc.hpp"

namespace qm::overlay {

namespace {

constexpr Color kDarkText{20, 20, 22, 255};
constexpr Color kWhite{255, 255, 255, 255};
// Must stay ascending: set_text_style searches it forwards for the next larger size and backwards
// for the next smaller. Its ends, 10 and 128, are repeated there as limits.
constexpr std::array<float, 16> kLadder = {10, 12, 14, 16, 18, 20, 24, 28, 32, 40, 48, 56, 64, 72, 96, 128};

// Picks the ink by weighted brightness and ignores alpha: yellow (255, 255, 0) comes to about 226
// and gets dark ink, red (255, 0, 0) to about 76 and gets white.
Color text_on(Color bg) { return 0.299f * bg[0] + 0.587f * bg[1] + 0.114f * bg[2] > 150 ? kDarkText : kWhite; }

}  // namespace

void Overlay::select_tool(Tool t) {
    // The open text edit is closed while the old tool is still the current one.
    commit_text_edit();
    if (t != Tool::Select) combine_regions();
    // Choosing the current tool again switches it off, back to Select.
    const Tool next = t == tool ? Tool::Select : t;
    tool = next;
    magnifier_source.reset();
    eyedropper = false;
    if (next == Tool::Select) {
        open_panel = kNoPanel;
        return;
    }
    // Only reached for a drawing tool; the switch to Select has returned above with the selection
    // kept.
    selection.clear();
    if (!tool_has_own_style(next)) {
        open_panel = kNoPanel;
        return;
    }
    // A tool with its own style gets back the colour and width it last had. On first use Redact
    // starts in black, while the others take over the current colour; the width is carried over in
    // both cases.
    if (const auto it = tool_styles.find(next); it != tool_styles.end()) {
        color = it->second.first;
        stroke_width = it->second.second;
    } else if (next == Tool::Redact) {
        color = Color{0, 0, 0, 255};
    }
    open_panel = kNoPanel;
}

void Overlay::set_palette_colour(Color c) {
    const Color opaque{c[0], c[1], c[2], 255};
    color = opaque;
    style_dirty = true;
    // Removing the colour before it goes in at the front keeps the list free of repeats: with A,
    // B, C, choosing B gives B, A, C. The seventh entry drops off.
    std::erase_if(recent_colors, [&](const Color& r) { return r[0] == c[0] && r[1] == c[1] && r[2] == c[2]; });
    recent_colors.insert(recent_colors.begin(), opaque);
    if (recent_colors.size() > 6) recent_colors.resize(6);
    if (tool_has_own_style(tool)) tool_styles[tool] = {color, stroke_width};
    const Doc before = doc;
    // While text is being edited only that shape takes the change, even if others are selected.
    const std::vector<uint64_t> targets = text_edit ? std::vector<uint64_t>{text_edit->shape_id} : selection;
    for (uint64_t id : targets) {
        auto it = std::find_if(doc.shapes.begin(), doc.shapes.end(), [&](const Shape& s) { return s.id == id; });
        if (it == doc.shapes.end() || it->kind.is<ShapeKind::Cursor>() || it->kind.is<ShapeKind::Image>()) continue;
        auto* t = it->kind.get_if<ShapeKind::Text>();
        // Text on a plain plate takes the colour on the plate and gets readable ink to go with it.
        // Covering text goes on below instead: its ink changes and the plate matched to the
        // picture stays.
        if (t && t->background && !t->cover) {
            t->background = opaque;
            it->style.color = text_on(opaque);
            continue;
        }
        const bool translucent = it->kind.is<ShapeKind::Highlighter>() || it->kind.is<ShapeKind::HighlightBox>();
        it->style.color = Color{c[0], c[1], c[2], uint8_t(translucent ? 153 : 255)};
        // The fill follows only where there is one; choosing a colour does not fill an outline.
        if (it->style.fill) it->style.fill = opaque;
    }
    // One undo step for the whole selection, and none when nothing changed. During a text edit no
    // step is pushed here.
    if (!text_edit && !(doc == before)) undo.push(before);
}

void Overlay::step_width(float d) {
    // True when the selection holds at least one existing shape that is not a cursor. A selection
    // of cursors alone steps the current width, as an empty one does.
    const bool any = std::any_of(doc.shapes.begin(), doc.shapes.end(), [&](const Shape& s) {
        return std::find(selection.begin(), selection.end(), s.id) != selection.end() && !s.kind.is<ShapeKind::Cursor>();
    });
    if (any) {
        const Doc before = doc;
        // Each kind steps the property that stands for its size, held to its own range. The
        // current width then follows the shape's style width, so with several shapes the last one
        // in document order decides.
        for (Shape& s : doc.shapes) {
            if (std::find(selection.begin(), selection.end(), s.id) == selection.end()) continue;
            ShapeKind& k = s.kind;
            if (k.is<ShapeKind::Cursor>()) continue;
            if (auto* t = k.get_if<ShapeKind::Text>()) t->size = std::clamp(t->size + 2 * d, 8.0f, 400.0f);
            else if (auto* c = k.get_if<ShapeKind::Callout>()) c->size = std::clamp(c->size + 2 * d, 8.0f, 400.0f);
            else if (auto* st = k.get_if<ShapeKind::Step>()) {
                s.style.width = std::clamp(s.style.width + d, 1.0f, 64.0f);
                // The factor 1.5 keeps pace with set_stroke_width, where the radius is 1.5 times
                // the width plus 9: width 4 and radius 15 step to 5 and 16.5.
                st->radius = std::clamp(st->radius + 1.5f * d, 6.0f, 120.0f);
            } else if (auto* b = k.get_if<ShapeKind::Blur>()) b->radius = std::clamp(b->radius + 2 * d, 1.0f, 200.0f);
            else if (auto* p = k.get_if<ShapeKind::Pixelate>())
                p->block = uint32_t(std::clamp(std::round(float(p->block) + 2 * d), 2.0f, 200.0f));
            else if (auto* sp = k.get_if<ShapeKind::Spotlight>()) sp->dim = std::clamp(sp->dim + 0.05f * d, 0.1f, 0.95f);
            else if (!k.is<ShapeKind::Image>()) s.style.width = std::clamp(s.style.width + d, 1.0f, 64.0f);
            // Images, like cursors, keep their width and leave the current width alone.
            if (!k.is<ShapeKind::Image>()) stroke_width = std::clamp(s.style.width, 1.0f, 64.0f);
        }
        // A step that changes nothing, as when the shapes are already at their limits, adds no
        // undo entry.
        if (!(doc == before)) undo.push(before);
    } else {
        stroke_width = std::clamp(stroke_width + d, 1.0f, 64.0f);
        if (tool_has_own_style(tool)) tool_styles[tool] = {color, stroke_width};
    }
    style_dirty = true;
}

void Overlay::set_stroke_width(float v) {
    // std::clamp would hand a NaN through, so it is turned into 1 first.
    const float w = std::isnan(v) ? 1.0f : std::clamp(v, 1.0f, 64.0f);
    stroke_width = w;
    style_dirty = true;
    if (tool_has_own_style(tool) && tool != Tool::Select) tool_styles[tool] = {color, w};
    if (selection.empty()) return;
    const Doc before = doc;
    for (uint64_t id : selection) {
        auto it = std::find_if(doc.shapes.begin(), doc.shapes.end(), [&](const Shape& s) { return s.id == id; });
        if (it == doc.shapes.end() || it->kind.is<ShapeKind::Cursor>()) continue;
        // Highlights are drawn four times as wide as the chosen width and at least 14: width 3
        // gives 14, width 5 gives 20.
        if (it->kind.is<ShapeKind::Highlighter>() || it->kind.is<ShapeKind::HighlightBox>()) it->style.width = std::max(4 * w, 14.0f);
        else if (auto* st = it->kind.get_if<ShapeKind::Step>()) st->radius = w * 1.5f + 9;
        else it->style.width = w;
    }
    if (!text_edit && !(doc == before)) undo.push(before);
}

void Overlay::toggle_bold() {
    // The text being edited comes before the selection. In a selection the first id decides the
    // new state, which then goes to the whole selection: if that text is bold, the others lose
    // their bold too.
    std::optional<uint64_t> target;
    if (text_edit) target = text_edit->shape_id;
    else if (!selection.empty()) target = selection[0];
    // With no target, or an id that is no longer in the document, only the setting for new text
    // flips.
    if (!target) {
        text_bold = !text_bold;
        return;
    }
    const auto it = std::find_if(doc.shapes.begin(), doc.shapes.end(), [&](const Shape& s) { return s.id == *target; });
    if (it == doc.shapes.end()) {
        text_bold = !text_bold;
        return;
    }
    const auto* t = it->kind.get_if<ShapeKind::Text>();
    // A target that is not text has no bold state to flip, so bold is switched on.
    set_text_style(2, t ? !t->bold : 1);
}

void Overlay::set_text_style(uint8_t prop, uint8_t value) {
    const Doc before = doc;
    const std::vector<uint64_t> targets = text_edit ? std::vector<uint64_t>{text_edit->shape_id} : selection;
    // For the on/off properties only the lowest bit counts. The arrow head, property 6, reads the
    // whole value instead.
    const bool on = (value & 1) != 0;
    if (prop == 4) {
        for (uint64_t id : targets) auto_text_colours(id, on);
        // The automatic and the plain plate exclude each other as settings for new text; property
        // 3 does the same the other way round.
        text_cover = on;
        if (on) text_background = false;
    } else {
        for (uint64_t id : targets) {
            auto it = std::find_if(doc.shapes.begin(), doc.shapes.end(), [&](const Shape& s) { return s.id == id; });
            if (it == doc.shapes.end()) continue;
            ShapeKind& k = it->kind;
            auto* t = k.get_if<ShapeKind::Text>();
            auto* a = k.get_if<ShapeKind::Arrow>();
            // Null for kinds without a text size, which the size steps then skip.
            float* size = t ? &t->size : k.is<ShapeKind::Callout>() ? &k.get_if<ShapeKind::Callout>()->size : nullptr;
            switch (prop) {
                case 0:
                case 1:
                    if (!size) break;
                    if (prop == 1) {
                        const float s = *size;
                        // From the top of the ladder on there is no higher rung, so larger sizes
                        // stay as they are. Otherwise the half point makes a size just below a
                        // rung count as that rung: both 20 and 19.8 go to 24.
                        if (s + 0.5f >= 128) *size = std::max(s, 128.0f);
                        else *size = *std::find_if(kLadder.begin(), kLadder.end(), [&](float v) { return v > s + 0.5f; });
                    } else {
                        const float s = *size;
                        // The mirror of the step up: 24 and 23.8 both go to 20, 10.4 goes to 10,
                        // and a size already below 10 stays.
                        if (s - 0.5f <= 10) *size = std::min(s, 10.0f);
                        else *size = *std::find_if(kLadder.rbegin(), kLadder.rend(), [&](float v) { return v < s - 0.5f; });
                    }
                    // Only text sets the size for new text; stepping a callout leaves it alone.
                    if (t) {
                        font_size = std::clamp(*size, 8.0f, 200.0f);
                        style_dirty = true;
                    }
                    break;
                case 2:
                    if (t) t->bold = on;
                    break;
                case 3:
                    if (!t) break;
                    if (on && (t->cover || !t->background)) {
                        t->cover = false;
                        // The text colour moves to the plate, and it has to be read before the ink
                        // is replaced. Red text becomes white on a red plate, and switching the
                        // plate off gives the red back.
                        const Color base = it->style.color;
                        t->background = Color{base[0], base[1], base[2], 255};
                        it->style.color = text_on(*t->background);
                    } else if (!on && t->background) {
                        it->style.color = *t->background;
                        t->background.reset();
                    }
                    break;
                case 5:
                    if (a) a->double_ = on;
                    break;
                case 6:
                    // The value is checked before the cast, so a number above 2 leaves the head
                    // unchanged; the setting for new arrows below is held to the same range.
                    if (a && value <= 2) a->head = annotate::ArrowHead(value);
                    break;
                case 7:
                    if (a) a->ctrl.reset();
                    break;
                case 8:
                    // Replaces the stroke by a box over its bounds, with each side at least 2
                    // pixels. A stroke without bounds stays as it is.
                    if (k.is<ShapeKind::Highlighter>())
                        if (const auto r = annotate::highlighter_bounds(k, it->style.width))
                            k = ShapeKind::HighlightBox{RectF{r->x, r->y, std::max(r->w, 2.0f), std::max(r->h, 2.0f)}};
                    break;
                default:
                    break;
            }
        }
        // From here on the settings for new shapes are updated, which happens even when there was
        // no target.
        if (prop == 2) text_bold = on;
        if (prop == 3) {
            text_background = on;
            if (on) text_cover = false;
        }
        if (prop == 5) arrow_double = on;
        if (prop == 6 && value <= 2) arrow_head = annotate::ArrowHead(value);
    }
    // During a text edit the blink time is set anew and no undo step is pushed; otherwise the
    // whole call makes one step.
    if (text_edit) text_edit->blink = ports.now();
    else if (!(doc == before)) undo.push(before);
}

void Overlay::auto_text_colours(uint64_t id, bool on) {
    auto it = std::find_if(doc.shapes.begin(), doc.shapes.end(), [&](const Shape& s) { return s.id == id; });
    if (it == doc.shapes.end() || !it->kind.is<ShapeKind::Text>()) return;
    if (!on) {
        auto* t = it->kind.get_if<ShapeKind::Text>();
        // Only a plate made by this function is removed; a plain one stays. The ink keeps its last
        // colour.
        if (t->cover) {
            t->background.reset();
            t->cover = false;
        }
        return;
    }
    const RectF bounds = shapes::shape_bounds(*it, *fonts);
    const auto t0 = *it->kind.get_if<ShapeKind::Text>();
    const SharedImage pic = base_image();
    const int64_t W = pic->width(), H = pic->height();
    // The area is at least three text sizes wide and one line high, and as wide as the wrap width,
    // so short or empty text still samples enough of the picture. At size 20 with a box 30 wide it
    // reaches 60 to the right.
    const float right = t0.pos.x + shapes::nmax(3 * t0.size, shapes::nmax(bounds.w, t0.width.value_or(0)));
    const float bottom = t0.pos.y + shapes::nmax(1.25f * t0.size, bounds.h);
    // The float is bounded before the cast, because converting one outside the integer's range is
    // undefined. NaN becomes 0, and the result lies within the picture.
    const auto sat = [](float v, int64_t hi) { return std::clamp<int64_t>(int64_t(std::isnan(v) ? 0 : std::clamp(v, -1e9f, 1e9f)), 0, hi); };
    const int64_t x0 = sat(std::floor(t0.pos.x) - 2, W), y0 = sat(std::floor(t0.pos.y) - 2, H);
    const int64_t x1 = sat(std::ceil(right) + 2, W), y1 = sat(std::ceil(bottom) + 2, H);
    Color bg{255, 255, 255, 255}, ink = kDarkText;
    // Fails when the text lies wholly outside the picture; the white plate and dark ink set above
    // then stand.
    if (x1 > x0 && y1 > y0) {
        std::map<int, std::vector<std::array<uint8_t, 3>>> bins;
        const auto add = [&](int64_t x, int64_t y) {
            const auto p = pic->pixel(uint32_t(x), uint32_t(y));
            // Groups similar colours by the upper four bits of each channel: (200, 100, 50) falls
            // into 12 * 256 + 6 * 16 + 3 = 3171.
            bins[(p[0] >> 4) * 256 + (p[1] >> 4) * 16 + (p[2] >> 4)].push_back({p[0], p[1], p[2]});
        };
        // The plate colour is taken from the outermost ring alone, where the background is more
        // likely to show than in the middle.
        for (int64_t x = x0; x < x1; ++x) {
            add(x, y0);
            add(x, y1 - 1);
        }
        for (int64_t y = y0; y < y1; ++y) {
            add(x0, y);
            add(x1 - 1, y);
        }
        // The fullest group wins, and on a tie the one with the higher key. The ring has given at
        // least one pixel by now, so dom is set after the loop.
        const std::vector<std::array<uint8_t, 3>>* dom = nullptr;
        for (const auto& [key, px] : bins)
            if (!dom || px.size() >= dom->size()) dom = &px;
        uint64_t sum[3] = {0, 0, 0};
        for (const auto& p : *dom)
            for (int c = 0; c < 3; ++c) sum[c] += p[c];
        // The mean of the group's real pixels, not the corner of its cell, so an even background
        // is matched exactly.
        const std::array<int, 3> B = {int(sum[0] / dom->size()), int(sum[1] / dom->size()), int(sum[2] / dom->size())};
        bg = Color{uint8_t(B[0]), uint8_t(B[1]), uint8_t(B[2]), 255};
        struct Ink {
            int d;
            std::array<uint8_t, 3> c;
        };
        std::vector<Ink> inks;
        uint64_t n = 0;
        for (int64_t y = y0 + 2; y < y1 - 2; ++y)
            for (int64_t x = x0 + 2; x < x1 - 2; ++x) {
                ++n;
                const auto p = pic->pixel(uint32_t(x), uint32_t(y));
                // The difference summed over the three channels. Against a background of (250,
                // 250, 250), a pixel of (220, 220, 220) differs by 90 and is passed over; (219,
                // 220, 220) differs by 91 and counts as ink.
                const int d = std::abs(p[0] - B[0]) + std::abs(p[1] - B[1]) + std::abs(p[2] - B[2]);
                if (d >= 91) inks.push_back({d, {p[0], p[1], p[2]}});
            }
        // Fewer than four ink pixels, or under one percent of the inner area, are taken as noise,
        // and the ink is chosen by contrast. Of 1000 pixels, 9 are too few and 10 are enough.
        if (inks.size() < 4 || inks.size() * 100 < n) {
            ink = text_on(bg);
        } else {
            std::stable_sort(inks.begin(), inks.end(), [](const Ink& a, const Ink& b) { return a.d > b.d; });
            // Averages the quarter that differs most, since pixels at the edges of letters are
            // blends with the background and would wash the ink out: of 40 ink pixels the 10
            // strongest count.
            const std::size_t k = std::max<std::size_t>(1, inks.size() / 4);
            uint64_t s[3] = {0, 0, 0};
            for (std::size_t i = 0; i < k; ++i)
                for (int c = 0; c < 3; ++c) s[c] += inks[i].c[c];
            ink = Color{uint8_t(s[0] / k), uint8_t(s[1] / k), uint8_t(s[2] / k), 255};
        }
    }
    // Found again by id, so the write does not rest on the iterator taken before the picture was
    // fetched.
    it = std::find_if(doc.shapes.begin(), doc.shapes.end(), [&](const Shape& s) { return s.id == id; });
    if (it == doc.shapes.end()) return;
    if (auto* t = it->kind.get_if<ShapeKind::Text>()) {
        t->background = bg;
        // This flag marks the colours as automatic: refresh_auto_colours samples again only where
        // it is set, and set_palette_colour leaves such a plate alone.
        t->cover = true;
        it->style.color = ink;
    }
}

// Samples the picture again for covering text among the ids and skips the rest. Neither this nor
// auto_text_colours pushes an undo step, so that is left to the caller, as set_text_style does.
void Overlay::refresh_auto_colours(const std::vector<uint64_t>& ids) {
    for (uint64_t id : ids) {
        const auto it = std::find_if(doc.shapes.begin(), doc.shapes.end(), [&](const Shape& s) { return s.id == id; });
        if (it != doc.shapes.end())
            if (const auto* t = it->kind.get_if<ShapeKind::Text>(); t && t->cover) auto_text_colours(id, true);
    }
}

}  // namespace qm::overlay
