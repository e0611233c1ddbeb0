// The annotation document of one image: Doc, its ordered Shapes, the seventeen ShapeKinds with
// their fields, Style, ArrowHead, SourceInfo and the shared picture handle CursorImage, with the
// handful of operations every user of a document needs. Pure values: no drawing, no files.
//
// All geometry is in pixels of the document's base image (x to the right, y downwards). Floats
// compare as IEEE values, so a document holding a NaN is unequal to its own copy. Copies are
// deep except for pictures, which copies share through CursorImage.
#pragma once

#include <array>
#include <iosfwd>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/geom/geom.hpp"
#include "core/image/rgba.hpp"

namespace qm::fonts {
class Fonts;
}

namespace qm::annotate {

// Straight RGBA8, in the order red, green, blue, alpha (255 is opaque).
using Color = std::array<uint8_t, 4>;

// A shared, read-only picture. Copying the handle shares the picture (the reference count is
// atomic: documents are copied on the render worker as well as on the UI thread); the picture
// is never modified once wrapped. A default handle holds the empty 0 x 0 picture.
class CursorImage {
public:
    CursorImage() = default;

    const Rgba& image() const;
    uint32_t width() const { return image().width(); }
    uint32_t height() const { return image().height(); }
    // True when both handles share one picture.
    bool same_handle(const CursorImage& other) const { return pic_ == other.pic_; }
    // The number of handles sharing the picture (0 for a default handle).
    long use_count() const { return pic_.use_count(); }

    // The same handle, or pictures of equal size and pixel bytes.
    friend bool operator==(const CursorImage& a, const CursorImage& b);
    // Diagnostic printing shows the picture's size only, never its pixels: "CursorImage(WxH)".
    friend std::ostream& operator<<(std::ostream& os, const CursorImage& c);

private:
    friend CursorImage shared_image(Rgba image);
    std::shared_ptr<const Rgba> pic_;
};

// Takes the picture and returns the first handle to it.
CursorImage shared_image(Rgba image);

// The look of an arrow's head, in this fixed order.
enum class ArrowHead : uint8_t { Notched = 0, Triangle = 1, Open = 2 };

// How a shape is painted.
struct Style {
    Color color{0, 0, 0, 255};
    // Stroke width in pixels; also the padding unit when shapes are measured.
    float width = 0;
    // Fill colour of closed shapes; none means not filled.
    std::optional<Color> fill{};
    bool shadow = false;
    friend bool operator==(const Style&, const Style&) = default;
};

// The fields of each shape kind. They live outside ShapeKind so that their default member
// values are usable by the variant inside it; use them as ShapeKind::Arrow and so on.
namespace kinds {

struct Arrow {
    PtF from{};
    PtF to{};  // where the head is
    std::optional<PtF> ctrl{};  // control point of a quadratic curve; none is straight
    bool double_ = false;  // a head at both ends
    ArrowHead head = ArrowHead::Notched;
    friend bool operator==(const Arrow&, const Arrow&) = default;
};
struct Line {
    PtF from{};
    PtF to{};
    friend bool operator==(const Line&, const Line&) = default;
};
struct Rect {
    RectF rect{};
    float corner_radius = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};
struct Ellipse {
    RectF rect{};  // bounding box
    friend bool operator==(const Ellipse&, const Ellipse&) = default;
};
struct Pen {
    std::vector<PtF> points{};  // in drawing order; may be empty
    friend bool operator==(const Pen&, const Pen&) = default;
};
struct Highlighter {
    std::vector<PtF> points{};
    friend bool operator==(const Highlighter&, const Highlighter&) = default;
};
struct HighlightBox {
    RectF rect{};
    friend bool operator==(const HighlightBox&, const HighlightBox&) = default;
};
struct Text {
    PtF pos{};  // top-left corner of the text block
    std::string text{};  // UTF-8; "\n" separates lines
    float size = 0;
    std::optional<Color> background{};  // the pill behind the text
    bool bold = false;
    std::optional<float> width{};  // wrapping width; none breaks only at "\n"
    bool cover = false;  // cover what is under the text
    friend bool operator==(const Text&, const Text&) = default;
};
struct Step {
    PtF center{};
    uint32_t n = 0;  // the number shown
    float radius = 0;
    friend bool operator==(const Step&, const Step&) = default;
};
struct Blur {
    RectF rect{};
    float radius = 0;
    friend bool operator==(const Blur&, const Blur&) = default;
};
struct Pixelate {
    RectF rect{};
    uint32_t block = 0;
    friend bool operator==(const Pixelate&, const Pixelate&) = default;
};
struct Redact {
    RectF rect{};
    friend bool operator==(const Redact&, const Redact&) = default;
};
struct Magnifier {
    RectF source{};  // the area enlarged
    RectF dest{};    // where the lens is drawn
    bool circular = false;
    friend bool operator==(const Magnifier&, const Magnifier&) = default;
};
struct Callout {
    RectF rect{};  // the speech box
    PtF tail{};    // the point the tail reaches
    std::string text{};
    float size = 0;
    friend bool operator==(const Callout&, const Callout&) = default;
};
struct Spotlight {
    RectF rect{};  // the lit area
    float dim = 0;  // 0 none ... 1 black outside
    friend bool operator==(const Spotlight&, const Spotlight&) = default;
};
struct Cursor {
    RectF rect{};
    CursorImage image{};
    friend bool operator==(const Cursor&, const Cursor&) = default;
};
struct Image {
    RectF rect{};
    CursorImage image{};
    friend bool operator==(const Image&, const Image&) = default;
};

}  // namespace kinds

// What a shape is, with its geometry: one of seventeen kinds, in this fixed order.
class ShapeKind {
public:
    using Arrow = kinds::Arrow;
    using Line = kinds::Line;
    using Rect = kinds::Rect;
    using Ellipse = kinds::Ellipse;
    using Pen = kinds::Pen;
    using Highlighter = kinds::Highlighter;
    using HighlightBox = kinds::HighlightBox;
    using Text = kinds::Text;
    using Step = kinds::Step;
    using Blur = kinds::Blur;
    using Pixelate = kinds::Pixelate;
    using Redact = kinds::Redact;
    using Magnifier = kinds::Magnifier;
    using Callout = kinds::Callout;
    using Spotlight = kinds::Spotlight;
    using Cursor = kinds::Cursor;
    using Image = kinds::Image;

    using Variant = std::variant<Arrow, Line, Rect, Ellipse, Pen, Highlighter, HighlightBox, Text,
                                 Step, Blur, Pixelate, Redact, Magnifier, Callout, Spotlight,
                                 Cursor, Image>;
    static constexpr std::size_t kCount = std::variant_size_v<Variant>;

    ShapeKind() = default;
    template <class K>
        requires std::is_constructible_v<Variant, K&&>
    ShapeKind(K&& kind) : v_(std::forward<K>(kind)) {}

    // The kind's place in the fixed order (Arrow 0 ... Image 16).
    std::size_t index() const { return v_.index(); }
    template <class K>
    bool is() const { return std::holds_alternative<K>(v_); }
    template <class K>
    K* get_if() { return std::get_if<K>(&v_); }
    template <class K>
    const K* get_if() const { return std::get_if<K>(&v_); }
    Variant& variant() { return v_; }
    const Variant& variant() const { return v_; }

    // Blur, Pixelate and Redact: the kinds that change the pixels beneath them.
    bool is_region() const { return is<Blur>() || is<Pixelate>() || is<Redact>(); }

    // Moves the kind's geometry by (dx, dy). A magnifier moves its lens only, so a moved lens
    // keeps showing the same area; sizes never change.
    void translate(float dx, float dy);

    friend bool operator==(const ShapeKind&, const ShapeKind&) = default;

private:
    Variant v_;
};

// One annotation.
struct Shape {
    uint64_t id = 0;  // handed out from Doc::next_id
    ShapeKind kind{};
    Style style{};

    // The rectangle the shape occupies when drawn, in image pixels; the fonts measure text.
    RectF bounds(const fonts::Fonts& fonts) const;

    friend bool operator==(const Shape&, const Shape&) = default;
};

// The annotation document of one image. A new document (the default) has version 1, no shapes,
// next_id 1 and nothing baked; its owner sets the base size.
struct Doc {
    static constexpr uint32_t kCurrentVersion = 1;

    uint32_t version = kCurrentVersion;
    uint32_t base_width = 0;
    uint32_t base_height = 0;
    std::vector<Shape> shapes{};  // drawing order
    uint64_t next_id = 1;
    // Copies of region shapes whose effect the stored base image already carries; rendering
    // does not apply a region shape equal to one of them again.
    std::vector<Shape> baked{};

    // Appends a shape with the next id and returns that id.
    uint64_t push(ShapeKind kind, Style style);
    // One more than the largest step number among the shapes (never the baked ones), 1 when
    // there is none.
    uint32_t next_step_number() const;

    friend bool operator==(const Doc&, const Doc&) = default;
};

// Where a capture came from.
struct SourceInfo {
    std::string app{};           // executable file name without extension; empty when unknown
    std::string window_title{};  // empty when unknown
    std::optional<float> scale{};  // DPI / 96 of the monitor at the captured area's centre
    friend bool operator==(const SourceInfo&, const SourceInfo&) = default;
};

// The box a highlighter stroke turns into when it is replaced by a box highlight; none for
// other kinds or a stroke without a finite point.
std::optional<RectF> highlighter_bounds(const ShapeKind& kind, float width);

}  // namespace qm::annotate
