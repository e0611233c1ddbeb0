// Writing an annotation document as sidecar JSON.
#include <fmt/format.h>

#include <cmath>

#include "core/annotate/json_reader.hpp"
#include "core/annotate/json_writer.hpp"
#include "core/annotate/sidecar_image.hpp"
#include "core/annotate/sidecar_json.hpp"
#include "core/annotate/sidecar_names.hpp"
#include "core/base/overload.hpp"

namespace qm::annotate {

namespace {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    // At the top of each pass `i` stands on the first byte of a sequence, so a continuation byte
    // found here falls through to the final `return false`. An empty string never enters the loop
    // and counts as valid.
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        // Four lead bytes narrow this range below. The later bytes of a sequence always use the
        // full 0x80 to 0xBF.
        unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            // 0xC0 and 0xC1 are left out of this branch because they could only encode values
            // below 0x80, which take one byte.
            n = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            // A smaller second byte would encode a value below 0x800, which fits in two bytes: E0
            // 80 80 would be an overlong zero.
            if (c == 0xE0) lo = 0xA0;
            // ED A0 80 would decode to U+D800, the first surrogate, so the second byte has to stop
            // at 0x9F.
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            // Below 0x90 the value would be under U+10000 and fit in three bytes.
            if (c == 0xF0) lo = 0x90;
            // F4 90 80 80 would be U+110000, one past the last code point.
            if (c == 0xF4) hi = 0x8F;
        } else {
            // Reached by stray continuation bytes, by 0xC0 and 0xC1, and by 0xF5 and above.
            return false;
        }
        // `i + n` is the index of the sequence's last byte. With 3 bytes in all, a lead 0xE2 at
        // index 1 needs index 3, and 3 >= 3 refuses it before the loop below could read past the
        // end.
        if (i + n >= s.size()) return false;  // truncated sequence
        for (std::size_t k = 1; k <= n; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return false;
        }
        i += n + 1;
    }
    return true;
}

// A document is written only when the reader can take it back: a number the reader would
// refuse (null in place of a float) or a picture beyond its size limit would make the whole
// sidecar unreadable, so such a document is refused here instead, naming the shape and key.
class Checker {
public:
    // Returns the first problem found, or ok. The id is stored before any test because the helpers
    // below put it into their messages, and one Checker is reused for shape after shape.
    Status shape(const Shape& s) {
        id_ = s.id;
        // The stroke width belongs to the style, so it is tested once here for all kinds.
        QM_TRY(num("width", s.style.width));
        // A lambda that names its kind wins over the generic one at the end. A new kind with a
        // `rect` member would compile without a lambda of its own, but any other float, text or
        // image in it would then go untested.
        return std::visit(
            Overload{
                [&](const ShapeKind::Arrow& k) -> Status {
                    QM_TRY(pt("from", k.from));
                    QM_TRY(pt("to", k.to));
                    // An absent control point is fine, since the writer then leaves the key out.
                    if (k.ctrl) QM_TRY(pt("ctrl", *k.ctrl));
                    return ok();
                },
                [&](const ShapeKind::Line& k) -> Status {
                    QM_TRY(pt("from", k.from));
                    return pt("to", k.to);
                },
                [&](const ShapeKind::Rect& k) -> Status {
                    QM_TRY(rect("rect", k.rect));
                    return num("corner_radius", k.corner_radius);
                },
                [&](const ShapeKind::Pen& k) { return points(k.points); },
                [&](const ShapeKind::Highlighter& k) { return points(k.points); },
                // A text's wrapping width is optional: a non-finite one is stored as none,
                // which the reader takes back.
                [&](const ShapeKind::Text& k) -> Status {
                    QM_TRY(pt("pos", k.pos));
                    QM_TRY(utf8("text", k.text));
                    return num("size", k.size);
                },
                [&](const ShapeKind::Step& k) -> Status {
                    QM_TRY(pt("center", k.center));
                    return num("radius", k.radius);
                },
                [&](const ShapeKind::Blur& k) -> Status {
                    QM_TRY(rect("rect", k.rect));
                    return num("radius", k.radius);
                },
                [&](const ShapeKind::Magnifier& k) -> Status {
                    QM_TRY(rect("source", k.source));
                    return rect("dest", k.dest);
                },
                [&](const ShapeKind::Callout& k) -> Status {
                    QM_TRY(rect("rect", k.rect));
                    QM_TRY(pt("tail", k.tail));
                    QM_TRY(utf8("text", k.text));
                    return num("size", k.size);
                },
                [&](const ShapeKind::Spotlight& k) -> Status {
                    QM_TRY(rect("rect", k.rect));
                    return num("dim", k.dim);
                },
                [&](const ShapeKind::Cursor& k) -> Status {
                    QM_TRY(rect("rect", k.rect));
                    return picture(k.image);
                },
                [&](const ShapeKind::Image& k) -> Status {
                    QM_TRY(rect("rect", k.rect));
                    return picture(k.image);
                },
                // Ellipse, HighlightBox, Pixelate, Redact: a rectangle and whole numbers.
                [&](const auto& k) { return rect("rect", k.rect); },
            },
            s.kind.variant());
    }

private:
    // Every float test ends up here. NaN is asked for first in the message because `v > 0` is
    // false for NaN, which would otherwise be reported as "-infinity".
    Status num(std::string_view key, float v) {
        if (std::isfinite(v)) return ok();
        return Error(fmt::format("shape {} holds a number that cannot be stored in `{}`: {}", id_, key,
                                 std::isnan(v) ? "NaN" : (v > 0 ? "infinity" : "-infinity")));
    }
    // Both coordinates are reported under the key of the point, so a message names `from` but not
    // which of x and y was at fault.
    Status pt(std::string_view key, PtF p) {
        QM_TRY(num(key, p.x));
        return num(key, p.y);
    }
    // Only finiteness is tested: a rectangle with zero or negative width or height passes.
    Status rect(std::string_view key, const RectF& r) {
        QM_TRY(num(key, r.x));
        QM_TRY(num(key, r.y));
        QM_TRY(num(key, r.w));
        return num(key, r.h);
    }
    // The count is compared before the points are walked, so an oversized stroke is refused at
    // once. Exactly `kMaxStrokePoints` points are accepted, and so is an empty stroke.
    Status points(const std::vector<PtF>& ps) {
        if (ps.size() > kMaxStrokePoints)
            return Error(fmt::format("too many points: shape {} holds {}, a stroke holds at most {}", id_, ps.size(),
                                     kMaxStrokePoints));
        for (const PtF& p : ps) QM_TRY(pt("points", p));
        return ok();
    }
    // The reader takes UTF-8 text only.
    Status utf8(std::string_view key, std::string_view s) {
        if (is_valid_utf8(s)) return ok();
        return Error(fmt::format("shape {} holds text that is not valid UTF-8 in `{}`", id_, key));
    }
    // Each side is held to the limit on its own, and a side equal to the limit passes.
    Status picture(const CursorImage& img) {
        if (img.width() <= kMaxStoredImageSide && img.height() <= kMaxStoredImageSide) return ok();
        return Error(fmt::format("shape {} holds an image of {} x {} pixels; stored images are at most {} x {}",
                                 id_, img.width(), img.height(), kMaxStoredImageSide,
                                 kMaxStoredImageSide));
    }

    // Id of the shape being checked, used only in error messages.
    uint64_t id_ = 0;
};

void write_color(JsonWriter& w, const Color& c) {
    w.begin_array();
    // Each component goes out as a whole number, so a color is an array of integers from 0 to 255.
    for (uint8_t b : c) w.u64(b);
    w.end_array();
}

// Writes one complete JSON value without a key, so it can serve as an array element in
// `write_points` or follow a key in `key_point`.
void write_point(JsonWriter& w, PtF p) {
    w.begin_object();
    w.key("x");
    w.f32(p.x);
    w.key("y");
    w.f32(p.y);
    w.end_object();
}

void write_rect(JsonWriter& w, const RectF& r) {
    w.begin_object();
    w.key("x");
    w.f32(r.x);
    w.key("y");
    w.f32(r.y);
    w.key("w");
    w.f32(r.w);
    w.key("h");
    w.f32(r.h);
    w.end_object();
}

void write_points(JsonWriter& w, const std::vector<PtF>& ps) {
    w.begin_array();
    for (const PtF& p : ps) write_point(w, p);
    w.end_array();
}

// The `key_` helpers write a key and its value together, so neither can be left without the other.
void key_point(JsonWriter& w, std::string_view k, PtF p) {
    w.key(k);
    write_point(w, p);
}
void key_rect(JsonWriter& w, std::string_view k, const RectF& r) {
    w.key(k);
    write_rect(w, r);
}
void key_f32(JsonWriter& w, std::string_view k, float v) {
    w.key(k);
    w.f32(v);
}

Status write_kind(JsonWriter& w, const ShapeKind& kind) {
    w.begin_object();
    w.key("type");
    // The tag is looked up by the variant's index, so `kKindTags` must list its names in the order
    // of the variant's alternatives. Reordering one without the other would label shapes with the
    // wrong type.
    w.string(kKindTags[kind.index()]);
    Status st = std::visit(
        Overload{
            [&](const ShapeKind::Arrow& k) -> Status {
                key_point(w, "from", k.from);
                key_point(w, "to", k.to);
                if (k.ctrl) key_point(w, "ctrl", *k.ctrl);
                // `double` and `head` are written only when they differ from false and `Notched`.
                // A missing key therefore stands for that default, and changing a default here
                // would change the meaning of sidecars already stored.
                if (k.double_) {
                    w.key("double");
                    w.boolean(true);
                }
                if (k.head != ArrowHead::Notched) {
                    w.key("head");
                    // Indexed by the enumerator's value, so the table has to follow the order of
                    // `ArrowHead`.
                    w.string(kHeadNames[std::size_t(k.head)]);
                }
                return ok();
            },
            [&](const ShapeKind::Line& k) -> Status {
                key_point(w, "from", k.from);
                key_point(w, "to", k.to);
                return ok();
            },
            [&](const ShapeKind::Rect& k) -> Status {
                key_rect(w, "rect", k.rect);
                key_f32(w, "corner_radius", k.corner_radius);
                return ok();
            },
            [&](const ShapeKind::Pen& k) -> Status {
                w.key("points");
                write_points(w, k.points);
                return ok();
            },
            [&](const ShapeKind::Highlighter& k) -> Status {
                w.key("points");
                write_points(w, k.points);
                return ok();
            },
            [&](const ShapeKind::Text& k) -> Status {
                key_point(w, "pos", k.pos);
                w.key("text");
                w.string(k.text);
                key_f32(w, "size", k.size);
                // The background key is always present, with null for none, whereas `bold`,
                // `width` and `cover` are left out when unset.
                w.key("background");
                if (k.background)
                    write_color(w, *k.background);
                else
                    w.null();
                if (k.bold) {
                    w.key("bold");
                    w.boolean(true);
                }
                // The one float that gets here without having been tested by Checker.
                if (k.width) key_f32(w, "width", *k.width);
                if (k.cover) {
                    w.key("cover");
                    w.boolean(true);
                }
                return ok();
            },
            [&](const ShapeKind::Step& k) -> Status {
                key_point(w, "center", k.center);
                w.key("n");
                w.u64(k.n);
                key_f32(w, "radius", k.radius);
                return ok();
            },
            [&](const ShapeKind::Blur& k) -> Status {
                key_rect(w, "rect", k.rect);
                key_f32(w, "radius", k.radius);
                return ok();
            },
            [&](const ShapeKind::Pixelate& k) -> Status {
                key_rect(w, "rect", k.rect);
                w.key("block");
                w.u64(k.block);
                return ok();
            },
            [&](const ShapeKind::Magnifier& k) -> Status {
                key_rect(w, "source", k.source);
                key_rect(w, "dest", k.dest);
                w.key("circular");
                w.boolean(k.circular);
                return ok();
            },
            [&](const ShapeKind::Callout& k) -> Status {
                key_rect(w, "rect", k.rect);
                key_point(w, "tail", k.tail);
                w.key("text");
                w.string(k.text);
                key_f32(w, "size", k.size);
                return ok();
            },
            [&](const ShapeKind::Spotlight& k) -> Status {
                key_rect(w, "rect", k.rect);
                key_f32(w, "dim", k.dim);
                return ok();
            },
            [&](const ShapeKind::Cursor& k) -> Status {
                key_rect(w, "rect", k.rect);
                // No key is written before this call while the shape's object is open, so
                // `image_to_json` has to supply its own. The two image kinds are the only ones
                // whose lambda can fail.
                return image_to_json(w, k.image);
            },
            [&](const ShapeKind::Image& k) -> Status {
                key_rect(w, "rect", k.rect);
                return image_to_json(w, k.image);
            },
            // Ellipse, HighlightBox, Redact: the rectangle alone.
            [&](const auto& k) -> Status {
                // A kind that lands here stores nothing but its rectangle. One that gains another
                // field needs its own lambda, or the field is silently lost on saving.
                key_rect(w, "rect", k.rect);
                return ok();
            },
        },
        kind.variant());
    // On failure this returns with the object still open, which does no harm because `doc_to_json`
    // then drops the writer and its partial text.
    QM_TRY(std::move(st));
    w.end_object();
    return ok();
}

void write_style(JsonWriter& w, const Style& s) {
    w.begin_object();
    w.key("color");
    write_color(w, s.color);
    key_f32(w, "width", s.width);
    w.key("fill");
    if (s.fill)
        write_color(w, *s.fill);
    else
        w.null();
    w.key("shadow");
    w.boolean(s.shadow);
    w.end_object();
}

Status write_shapes(JsonWriter& w, const std::vector<Shape>& shapes) {
    w.begin_array();
    for (const Shape& s : shapes) {
        w.begin_object();
        w.key("id");
        w.u64(s.id);
        w.key("kind");
        QM_TRY(write_kind(w, s.kind));
        w.key("style");
        write_style(w, s.style);
        w.end_object();
    }
    w.end_array();
    return ok();
}

}  // namespace

// Works in three steps: check every shape, write the whole document, then compare its size with
// the reader's limit. The caller gets either the complete text or an error, never part of a
// document.
Result<std::string> doc_to_json(const Doc& doc) {
    Checker check;
    // Both lists are checked before the first token is written, because `write_shapes` relies on
    // it and does not test numbers, text or stroke lengths again.
    for (const Shape& s : doc.shapes) QM_TRY(check.shape(s));
    for (const Shape& s : doc.baked) QM_TRY(check.shape(s));

    JsonWriter w;
    w.begin_object();
    w.key("version");
    w.u64(doc.version);
    w.key("base_width");
    w.u64(doc.base_width);
    w.key("base_height");
    w.u64(doc.base_height);
    w.key("shapes");
    QM_TRY(write_shapes(w, doc.shapes));
    w.key("next_id");
    w.u64(doc.next_id);
    // Unlike `shapes`, which is written as an empty array when there are none, `baked` is left out
    // entirely.
    if (!doc.baked.empty()) {
        w.key("baked");
        QM_TRY(write_shapes(w, doc.baked));
    }
    w.end_object();
    // The count is known only once everything has been written, so this comes after the last
    // `end_object`. A document of exactly `kMaxJsonTokens` tokens is still accepted.
    if (w.tokens() > kMaxJsonTokens)
        return Error(fmt::format("document too large: {} tokens, more than {}", w.tokens(), kMaxJsonTokens));
    return w.take();
}

}  // namespace qm::annotate
