// Reading an annotation document from sidecar JSON. Keys may come in any order, unknown keys
// are skipped with their values, a key given twice or a required key missing is refused, and
// each value must have the JSON type of its field. The first error ends reading.
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <limits>

#include "core/annotate/json_reader.hpp"
#include "core/annotate/sidecar_image.hpp"
#include "core/annotate/sidecar_json.hpp"
#include "core/annotate/sidecar_names.hpp"

namespace qm::annotate {

namespace {

using Tok = JsonToken;

// One member of an object: its key, whether it must be present, and how its value is read.
template <class F>
struct Field {
    std::string_view name;
    bool required;
    F read;
};
template <class F>
Field<F> req(std::string_view name, F read) {
    return {name, true, std::move(read)};
}
template <class F>
Field<F> opt(std::string_view name, F read) {
    return {name, false, std::move(read)};
}

// Reads an object with the given members; `expected` names it in a type error.
template <class... F>
Status read_object(JsonReader& r, std::string_view expected, Field<F>... fields) {
    const Tok& open = r.peek();
    if (open.kind != Tok::BeginObject) return r.invalid_type(open, expected);
    r.next();
    std::array<bool, sizeof...(F)> seen{};
    while (true) {
        const Tok& t = r.next();
        if (t.kind == Tok::Error) return r.error_of(t);
        if (t.kind == Tok::EndObject) {
            // The first missing required member, in the order the members are declared.
            std::size_t i = 0;
            std::string_view missing;
            ((missing.empty() && fields.required && !seen[i] ? (void)(missing = fields.name) : (void)0, ++i), ...);
            if (!missing.empty()) return r.error_at(t, fmt::format("missing field `{}`", missing));
            return ok();
        }
        // A key.
        bool known = false;
        Status st;
        std::size_t i = 0;
        (
            [&] {
                if (!known && t.s == fields.name) {
                    known = true;
                    if (seen[i])
                        st = r.error_at(t, fmt::format("duplicate field `{}`", fields.name));
                    else {
                        seen[i] = true;
                        st = fields.read(r);
                    }
                }
                ++i;
            }(),
            ...);
        if (!known) st = r.skip_value();
        if (!st) return st;
    }
}

// Numbers.

template <class U>
Result<U> read_unsigned(JsonReader& r, std::string_view expected) {
    const Tok& t = r.next();
    if (t.kind == Tok::Uint) {
        if (t.u > std::numeric_limits<U>::max())
            return r.error_at(t, fmt::format("invalid value: integer `{}`, expected {}", t.u, expected));
        return U(t.u);
    }
    if (t.kind == Tok::Int)
        return r.error_at(t, fmt::format("invalid value: integer `{}`, expected {}", t.i, expected));
    return r.invalid_type(t, expected);
}

Result<uint8_t> read_u8(JsonReader& r) { return read_unsigned<uint8_t>(r, "u8"); }
Result<uint32_t> read_u32(JsonReader& r) { return read_unsigned<uint32_t>(r, "u32"); }
Result<uint64_t> read_u64(JsonReader& r) { return read_unsigned<uint64_t>(r, "u64"); }

Result<float> read_f32(JsonReader& r) {
    const Tok& t = r.next();
    switch (t.kind) {
        case Tok::Uint: return float(t.u);
        case Tok::Int: return float(t.i);
        case Tok::Float: {
            // Rounded from the decimal text straight to single precision, so that the writer's
            // shortest spelling always reads back to the same value.
            float v = 0;
            const auto res = std::from_chars(t.s.data(), t.s.data() + t.s.size(), v);
            if (res.ec == std::errc()) return v;
            return float(t.f);  // beyond the single range: rounded through the double
        }
        default: return r.invalid_type(t, "f32");
    }
}

Result<bool> read_bool(JsonReader& r) {
    const Tok& t = r.next();
    if (t.kind == Tok::Bool) return t.b;
    return r.invalid_type(t, "a boolean");
}

Result<std::string> read_string(JsonReader& r) {
    const Tok& t = r.next();
    if (t.kind == Tok::String) return t.s;
    return r.invalid_type(t, "a string");
}

// A null in place of an optional value means none.
bool take_null(JsonReader& r) {
    if (r.peek().kind != Tok::Null) return false;
    r.next();
    return true;
}

// Value forms.

Result<Color> read_color(JsonReader& r) {
    const Tok& open = r.peek();
    if (open.kind != Tok::BeginArray) return r.invalid_type(open, "an array of length 4");
    r.next();
    Color c{};
    for (std::size_t n = 0;; ++n) {
        const Tok& t = r.peek();
        if (t.kind == Tok::EndArray) {
            r.next();
            if (n < 4) return r.error_at(t, fmt::format("invalid length {}, expected an array of length 4", n));
            return c;
        }
        if (n == 4) {
            // A fifth element: the JSON reader's own refusal of an overlong array.
            if (t.kind == Tok::Error) return r.error_of(t);
            return r.error_at(t, "trailing characters");
        }
        c[n] = QM_TRY(read_u8(r));
    }
}

Result<PtF> read_point(JsonReader& r) {
    PtF p;
    QM_TRY(read_object(r, "struct PtF",
                       req("x", [&](JsonReader& r) -> Status { p.x = QM_TRY(read_f32(r)); return ok(); }),
                       req("y", [&](JsonReader& r) -> Status { p.y = QM_TRY(read_f32(r)); return ok(); })));
    return p;
}

Result<RectF> read_rect(JsonReader& r) {
    RectF q;
    auto f32_into = [](float& out) {
        return [&out](JsonReader& r) -> Status {
            out = QM_TRY(read_f32(r));
            return ok();
        };
    };
    QM_TRY(read_object(r, "struct RectF", req("x", f32_into(q.x)), req("y", f32_into(q.y)),
                       req("w", f32_into(q.w)), req("h", f32_into(q.h))));
    return q;
}

Result<std::vector<PtF>> read_points(JsonReader& r) {
    const Tok& open = r.peek();
    if (open.kind != Tok::BeginArray) return r.invalid_type(open, "a sequence");
    r.next();
    std::vector<PtF> pts;
    while (r.peek().kind != Tok::EndArray) pts.push_back(QM_TRY(read_point(r)));
    r.next();
    return pts;
}

Result<ArrowHead> read_head(JsonReader& r) {
    auto by_name = [&](const Tok& t) -> Result<ArrowHead> {
        for (std::size_t i = 0; i < kHeadNames.size(); ++i)
            if (t.s == kHeadNames[i]) return ArrowHead(i);
        return r.error_at(t, fmt::format("unknown variant `{}`, expected one of `notched`, `triangle`, `open`", t.s));
    };
    const Tok& t = r.next();
    if (t.kind == Tok::String) return by_name(t);
    if (t.kind != Tok::BeginObject) return r.invalid_type(t, "string or map");
    // The map form: the head's name as the single key, with null (no content) as its value.
    const Tok& name = r.next();
    if (name.kind == Tok::Error) return r.error_of(name);
    if (name.kind != Tok::Key) return r.error_at(name, "expected value");
    const ArrowHead head = QM_TRY(by_name(name));
    const Tok& value = r.next();
    if (value.kind != Tok::Null) return r.invalid_type(value, "unit variant");
    const Tok& close = r.next();
    if (close.kind == Tok::Error) return r.error_of(close);
    if (close.kind != Tok::EndObject) return r.error_at(close, "expected value");
    return head;
}

// Member readers that store into a target.
auto into_f32(float& out) {
    return [&out](JsonReader& r) -> Status {
        out = QM_TRY(read_f32(r));
        return ok();
    };
}
auto into_point(PtF& out) {
    return [&out](JsonReader& r) -> Status {
        out = QM_TRY(read_point(r));
        return ok();
    };
}
auto into_rect(RectF& out) {
    return [&out](JsonReader& r) -> Status {
        out = QM_TRY(read_rect(r));
        return ok();
    };
}
auto into_bool(bool& out) {
    return [&out](JsonReader& r) -> Status {
        out = QM_TRY(read_bool(r));
        return ok();
    };
}
auto into_string(std::string& out) {
    return [&out](JsonReader& r) -> Status {
        out = QM_TRY(read_string(r));
        return ok();
    };
}
auto into_u32(uint32_t& out) {
    return [&out](JsonReader& r) -> Status {
        out = QM_TRY(read_u32(r));
        return ok();
    };
}
auto into_points(std::vector<PtF>& out) {
    return [&out](JsonReader& r) -> Status {
        out = QM_TRY(read_points(r));
        return ok();
    };
}
auto into_image(CursorImage& out) {
    return [&out](JsonReader& r) -> Status {
        out = QM_TRY(image_from_json(r));
        return ok();
    };
}
auto into_opt_color(std::optional<Color>& out) {
    return [&out](JsonReader& r) -> Status {
        if (take_null(r))
            out.reset();
        else
            out = QM_TRY(read_color(r));
        return ok();
    };
}
// "type" has been read before the members; here it is only passed over.
auto skip_tag() {
    return [](JsonReader& r) { return r.skip_value(); };
}

constexpr std::string_view kKindExpected = "internally tagged enum ShapeKind";

// Reads the members of the kind with tag `index`; the cursor stands on the object's "{".
Result<ShapeKind> read_variant(JsonReader& r, std::size_t index) {
    using K = ShapeKind;
    const auto obj = [&](auto... fields) { return read_object(r, kKindExpected, req("type", skip_tag()), fields...); };
    switch (index) {
        case 0: {
            K::Arrow k;
            QM_TRY(obj(req("from", into_point(k.from)), req("to", into_point(k.to)),
                       opt("ctrl",
                           [&](JsonReader& r) -> Status {
                               if (take_null(r))
                                   k.ctrl.reset();
                               else
                                   k.ctrl = QM_TRY(read_point(r));
                               return ok();
                           }),
                       opt("double", into_bool(k.double_)),
                       opt("head", [&](JsonReader& r) -> Status {
                           k.head = QM_TRY(read_head(r));
                           return ok();
                       })));
            return K(std::move(k));
        }
        case 1: {
            K::Line k;
            QM_TRY(obj(req("from", into_point(k.from)), req("to", into_point(k.to))));
            return K(std::move(k));
        }
        case 2: {
            K::Rect k;
            QM_TRY(obj(req("rect", into_rect(k.rect)), req("corner_radius", into_f32(k.corner_radius))));
            return K(std::move(k));
        }
        case 3: {
            K::Ellipse k;
            QM_TRY(obj(req("rect", into_rect(k.rect))));
            return K(std::move(k));
        }
        case 4: {
            K::Pen k;
            QM_TRY(obj(req("points", into_points(k.points))));
            return K(std::move(k));
        }
        case 5: {
            K::Highlighter k;
            QM_TRY(obj(req("points", into_points(k.points))));
            return K(std::move(k));
        }
        case 6: {
            K::HighlightBox k;
            QM_TRY(obj(req("rect", into_rect(k.rect))));
            return K(std::move(k));
        }
        case 7: {
            K::Text k;
            QM_TRY(obj(req("pos", into_point(k.pos)), req("text", into_string(k.text)),
                       req("size", into_f32(k.size)), opt("background", into_opt_color(k.background)),
                       opt("bold", into_bool(k.bold)),
                       opt("width",
                           [&](JsonReader& r) -> Status {
                               if (take_null(r))
                                   k.width.reset();
                               else
                                   k.width = QM_TRY(read_f32(r));
                               return ok();
                           }),
                       opt("cover", into_bool(k.cover))));
            return K(std::move(k));
        }
        case 8: {
            K::Step k;
            QM_TRY(obj(req("center", into_point(k.center)), req("n", into_u32(k.n)),
                       req("radius", into_f32(k.radius))));
            return K(std::move(k));
        }
        case 9: {
            K::Blur k;
            QM_TRY(obj(req("rect", into_rect(k.rect)), req("radius", into_f32(k.radius))));
            return K(std::move(k));
        }
        case 10: {
            K::Pixelate k;
            QM_TRY(obj(req("rect", into_rect(k.rect)), req("block", into_u32(k.block))));
            return K(std::move(k));
        }
        case 11: {
            K::Redact k;
            QM_TRY(obj(req("rect", into_rect(k.rect))));
            return K(std::move(k));
        }
        case 12: {
            K::Magnifier k;
            QM_TRY(obj(req("source", into_rect(k.source)), req("dest", into_rect(k.dest)),
                       req("circular", into_bool(k.circular))));
            return K(std::move(k));
        }
        case 13: {
            K::Callout k;
            QM_TRY(obj(req("rect", into_rect(k.rect)), req("tail", into_point(k.tail)),
                       req("text", into_string(k.text)), req("size", into_f32(k.size))));
            return K(std::move(k));
        }
        case 14: {
            K::Spotlight k;
            QM_TRY(obj(req("rect", into_rect(k.rect)), req("dim", into_f32(k.dim))));
            return K(std::move(k));
        }
        case 15: {
            K::Cursor k;
            QM_TRY(obj(req("rect", into_rect(k.rect)), req("image", into_image(k.image))));
            return K(std::move(k));
        }
        default: {
            K::Image k;
            QM_TRY(obj(req("rect", into_rect(k.rect)), req("image", into_image(k.image))));
            return K(std::move(k));
        }
    }
}

// A kind object: "type" may stand anywhere among its keys, so the object is first scanned for
// it, then read as that variant from its start.
Result<ShapeKind> read_kind(JsonReader& r) {
    const Tok& open = r.peek();
    if (open.kind != Tok::BeginObject) return r.invalid_type(open, kKindExpected);
    const std::size_t start = r.index();
    r.next();
    std::optional<std::size_t> tag_at;
    while (true) {
        const Tok& t = r.next();
        if (t.kind == Tok::Error) return r.error_of(t);
        if (t.kind == Tok::EndObject) {
            if (!tag_at) return r.error_at(t, "missing field `type`");
            break;
        }
        if (t.s == "type") {
            if (tag_at) return r.error_at(t, "duplicate field `type`");
            tag_at = r.index();
        }
        QM_TRY(r.skip_value());
    }
    r.seek(*tag_at);
    const Tok& tag = r.next();
    if (tag.kind != Tok::String) return r.invalid_type(tag, "variant identifier");
    std::size_t index = kKindTags.size();
    for (std::size_t i = 0; i < kKindTags.size(); ++i)
        if (tag.s == kKindTags[i]) index = i;
    if (index == kKindTags.size()) {
        std::string expected;
        for (auto name : kKindTags) expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", name);
        return r.error_at(tag, fmt::format("unknown variant `{}`, expected one of {}", tag.s, expected));
    }
    r.seek(start);
    return read_variant(r, index);
}

Result<Style> read_style(JsonReader& r) {
    Style s;
    QM_TRY(read_object(r, "struct Style",
                       req("color", [&](JsonReader& r) -> Status { s.color = QM_TRY(read_color(r)); return ok(); }),
                       req("width", into_f32(s.width)), opt("fill", into_opt_color(s.fill)),
                       req("shadow", into_bool(s.shadow))));
    return s;
}

Result<Shape> read_shape(JsonReader& r) {
    Shape s;
    QM_TRY(read_object(r, "struct Shape",
                       req("id", [&](JsonReader& r) -> Status { s.id = QM_TRY(read_u64(r)); return ok(); }),
                       req("kind", [&](JsonReader& r) -> Status { s.kind = QM_TRY(read_kind(r)); return ok(); }),
                       req("style", [&](JsonReader& r) -> Status { s.style = QM_TRY(read_style(r)); return ok(); })));
    return s;
}

auto into_shapes(std::vector<Shape>& out) {
    return [&out](JsonReader& r) -> Status {
        const Tok& open = r.peek();
        if (open.kind != Tok::BeginArray) return r.invalid_type(open, "a sequence");
        r.next();
        std::vector<Shape> shapes;
        while (r.peek().kind != Tok::EndArray) shapes.push_back(QM_TRY(read_shape(r)));
        r.next();
        out = std::move(shapes);
        return ok();
    };
}

}  // namespace

Result<Doc> doc_from_json(std::string_view text) {
    JsonReader r(text);
    Doc d;
    QM_TRY(read_object(r, "struct Doc", req("version", into_u32(d.version)),
                       req("base_width", into_u32(d.base_width)),
                       req("base_height", into_u32(d.base_height)), req("shapes", into_shapes(d.shapes)),
                       req("next_id",
                           [&](JsonReader& r) -> Status {
                               d.next_id = QM_TRY(read_u64(r));
                               return ok();
                           }),
                       opt("baked", into_shapes(d.baked))));
    QM_TRY(r.finish());
    return d;
}

}  // namespace qm::annotate
