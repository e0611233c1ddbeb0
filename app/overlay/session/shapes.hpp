// Pure geometry over annotation shapes in document pixels: bounds, text boxes, handles,
// picking, rubber-band selection, shapes made from a drag and shapes changed by a handle, the
// snap guides and the measure tool's edge search. No session state.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/overlay/session/input.hpp"
#include "core/annotate/doc.hpp"
#include "core/fonts/fonts.hpp"
#include "core/image/rgba.hpp"

namespace qm::overlay {
struct Guide;
}

namespace qm::overlay::shapes {

using annotate::Doc;
using annotate::Shape;
using annotate::ShapeKind;
using annotate::Style;

struct ShapeHandle {
    HandleGroup group = HandleGroup::Main;
    uint8_t index = 0;
    PtF pos;
    friend bool operator==(const ShapeHandle&, const ShapeHandle&) = default;
};

// The drawing settings a new shape takes.
struct DrawSettings {
    float text_size = 20;
    float blur_radius = 12;
    uint32_t pixelate_block = 12;
    Style style;
    annotate::ArrowHead head = annotate::ArrowHead::Notched;
    bool double_ = false;
};

RectF shape_bounds(const Shape& shape, const fonts::Fonts& fonts);
RectF text_layout(PtF pos, std::string_view text, float size, bool bold, std::optional<float> wrap,
                  const fonts::Fonts& fonts);
std::optional<RectF> union_bounds(const std::vector<Shape>& shapes, const std::vector<uint64_t>& ids,
                                  const fonts::Fonts& fonts);
std::vector<uint64_t> ids_in_rect(const std::vector<Shape>& shapes, RectF rect, const fonts::Fonts& fonts);
std::vector<Shape> selected_shapes(const std::vector<Shape>& shapes, const std::vector<uint64_t>& ids);
std::vector<ShapeHandle> handles(const Shape& shape, const fonts::Fonts& fonts);
// The handle nearest to `p` within `tolerance`; at equal distance the later one.
std::optional<ShapeHandle> nearest_handle(const std::vector<ShapeHandle>& handles, PtF p, float tolerance);
std::optional<uint64_t> pick(const std::vector<Shape>& shapes, PtF p, float tolerance, const fonts::Fonts& fonts);
uint8_t rect_handle_at(RectF rect, PtF p, float tolerance);
void set_text(ShapeKind& kind, std::string_view text);

// The style of a new shape of `tool` from the settings' style.
Style new_shape_style(Tool tool, const Style& base);
// The round magnifier that a click at `centre` places for a dragged source: its lens twice the
// source's size, each side held to 48 ... 400 document pixels, centred on the click.
ShapeKind::Magnifier placed_magnifier(RectF source, PtF centre);
std::optional<std::pair<ShapeKind, Style>> shape_from_drag(Tool tool, PtF start, PtF end, bool shift,
                                                           const DrawSettings& settings);
std::optional<Shape> drag_handle(const Doc& doc, uint64_t id, HandleGroup group, uint8_t index, PtF p, bool shift,
                                 const fonts::Fonts& fonts);
RectF resize_rect(RectF rect, uint8_t index, PtF p, bool square);
void map_points(std::vector<PtF>& points, RectF from, RectF to);
PtF snap_angle(PtF anchor, PtF p);
PtF project_on_bisector(PtF a, PtF b, PtF p);

// NaN-tolerant helpers shared by the session's files.
float nmin(float a, float b);
float nmax(float a, float b);
RectF unite(RectF a, RectF b);
float seg_distance(PtF p, PtF a, PtF b);
// The bounding box of points ((0, 0, 0, 0) for none), NaN-tolerant.
RectF points_box(const std::vector<PtF>& points);

}  // namespace qm::overlay::shapes

namespace qm::overlay::guides {
std::vector<RectF> snap_candidates(const annotate::Doc& doc, const std::vector<uint64_t>& excluded,
                                   const fonts::Fonts& fonts);
std::pair<PtF, std::vector<Guide>> snap_point(PtF p, const std::vector<RectF>& cands, float distance, bool snap_x,
                                              bool snap_y);
struct RectSnap {
    float dx = 0, dy = 0;
    std::vector<Guide> guides;
};
RectSnap snap_rect(RectF r, const std::vector<RectF>& cands, float distance);
std::vector<Guide> collect(RectF r, const std::vector<RectF>& cands);
std::vector<Guide> near_filter(const std::vector<Guide>& guides, float dx, float dy, RectF final_rect);
}  // namespace qm::overlay::guides

namespace qm::overlay::measure {
struct Edge {
    int32_t strength = 0;
    int32_t pos = 0;
};
std::optional<Edge> edge_in_row(const Rgba& picture, int32_t row, int32_t cx);
std::optional<Edge> edge_in_column(const Rgba& picture, int32_t column, int32_t cy);
PtF snap_angle(PtF start, PtF p);
}  // namespace qm::overlay::measure

namespace qm::overlay::textedit {
struct Sel {
    std::size_t caret = 0, anchor = 0;
};
bool is_word_char(char32_t c);
std::size_t next_char(std::string_view text, std::size_t pos);
std::size_t prev_char(std::string_view text, std::size_t pos);
std::size_t next_boundary(std::string_view text, std::size_t pos);
std::size_t prev_boundary(std::string_view text, std::size_t pos);
std::pair<std::size_t, std::size_t> word_at(std::string_view text, std::size_t pos);
void move_left(Sel& s, std::string_view text, bool word, bool extend);
void move_right(Sel& s, std::string_view text, bool word, bool extend);
void backspace(Sel& s, std::string& text, bool word);
void delete_forward(Sel& s, std::string& text, bool word);
void newline(Sel& s, std::string& text);
struct Inserted {
    std::string text;
    std::size_t start = 0, caret = 0;
};
Inserted insert(std::string_view text, std::size_t caret, std::size_t anchor, std::string_view inserted);
}  // namespace qm::overlay::textedit
