// Reading an annotation document from sidecar JSON. Keys may come in any order, unknown keys
// are skipped with their values, a key given twice or a required key missing is refused, and
// each value must have the JSON type of its field. The first error ends reading.
#include <fmt/format.h>

#include <algorithm>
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
    // Called with the reader standing on the member's value. It must consume exactly that value,
    // because read_object expects a key or the closing brace next.
    F read;
};
// F is deduced because each reader is a lambda with a type of its own that cannot be written out.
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
    // The fields' names and flags are copied into arrays that can be searched by index; the
    // readers stay in the parameter pack, since their types differ. All three share the
    // declaration order, so index i means the same member throughout.
    constexpr std::size_t n = sizeof...(F);
    const std::array<std::string_view, n> names{fields.name...};
    const std::array<bool, n> required{fields.required...};
    std::array<bool, n> seen{};

    const Tok& open = r.peek();
    if (open.kind != Tok::BeginObject) return r.invalid_type(open, expected);
    r.next();
    while (true) {
        const Tok& t = r.next();
        if (t.kind == Tok::Error) return r.error_of(t);
        if (t.kind == Tok::EndObject) {
            // The first missing required member, in the order the members are declared.
            for (std::size_t i = 0; i < n; ++i)
                if (required[i] && !seen[i]) return r.error_at(t, fmt::format("missing field `{}`", names[i]));
            return ok();
        }
        // A key: a member's, or an unknown one whose value is skipped.
        const std::size_t i = std::size_t(std::find(names.begin(), names.end(), t.s) - names.begin());
        // Unknown keys leave no trace in `seen`, so one that occurs twice is skipped twice and not
        // reported as a duplicate.
        if (i == n) {
            QM_TRY(r.skip_value());
            continue;
        }
        // Checked before the value is read, so a repeated key is reported at the key and the first
        // value is not overwritten.
        if (seen[i]) return r.error_at(t, fmt::format("duplicate field `{}`", names[i]));
        seen[i] = true;
        Status st;
        // The fold below calls the reader of member i alone. k counts through the pack from left
        // to right: with i = 1 of three members the comparisons are 0, 1, 2 and only the second
        // calls read.
        std::size_t k = 0;
        ((k++ == i ? (void)(st = fields.read(r)) : (void)0), ...);
        // Members read earlier have already been stored when this returns an error, so callers
        // must drop the half-filled object, as the readers below do with their locals.
        QM_TRY(std::move(st));
    }
}

// Numbers.

template <class U>
Result<U> read_unsigned(JsonReader& r, std::string_view expected) {
    const Tok& t = r.next();
    if (t.kind == Tok::Uint) {
        // Compared at full width before narrowing, so 256 for a u8 is refused instead of wrapping
        // to 0. For uint64_t the test can never be true.
        if (t.u > std::numeric_limits<U>::max())
            return r.error_at(t, fmt::format("invalid value: integer `{}`, expected {}", t.u, expected));
        return U(t.u);
    }
    // An Int token is refused whatever it holds. It is reported as a bad value, while a fraction
    // or a string falls through to the type error.
    if (t.kind == Tok::Int)
        return r.error_at(t, fmt::format("invalid value: integer `{}`, expected {}", t.i, expected));
    return r.invalid_type(t, expected);
}

// The type name is passed in because it becomes the end of the message, as in "invalid value:
// integer `256`, expected u8".
Result<uint8_t> read_u8(JsonReader& r) { return read_unsigned<uint8_t>(r, "u8"); }
Result<uint32_t> read_u32(JsonReader& r) { return read_unsigned<uint32_t>(r, "u32"); }
Result<uint64_t> read_u64(JsonReader& r) { return read_unsigned<uint64_t>(r, "u64"); }

Result<float> read_f32(JsonReader& r) {
    const Tok& t = r.next();
    switch (t.kind) {
        // Integers are taken too, so "w":1 is a valid float. Above 2^24 not every integer has a
        // single-precision form: 16777217 reads as 16777216.
        case Tok::Uint: return float(t.u);
        case Tok::Int: return float(t.i);
        case Tok::Float: {
            // Rounded from the decimal text straight to single precision, so that the writer's
            // shortest spelling always reads back to the same value.
            float v = 0;
            // For a Float token t.s holds the number's spelling. Going through the double t.f
            // instead would round twice and could end on a neighbouring float.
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
    // Only peeked at, so that any other token is still there for the value's own reader.
    if (r.peek().kind != Tok::Null) return false;
    r.next();
    return true;
}

// Member readers that store what `read` returns into a target.
template <class T, class R>
auto into(T& out, R read) {
    // The lambda holds a reference to the target, which must therefore outlive the read_object
    // call. When `read` fails, the target keeps its former value, because QM_TRY returns before
    // the assignment.
    return [&out, read](JsonReader& r) -> Status {
        out = QM_TRY(read(r));
        return ok();
    };
}
// The same for an optional target, where null means none.
template <class T, class R>
auto into_optional(std::optional<T>& out, R read) {
    // A member given as null and one left out both end as none, provided the target starts empty.
    // With plain into a null goes to the value's reader, which refuses it.
    return [&out, read](JsonReader& r) -> Status {
        if (take_null(r))
            out.reset();
        else
            out = QM_TRY(read(r));
        return ok();
    };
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
            // n counts the elements before the bracket: [1,2,3] gives "invalid length 3, expected
            // an array of length 4".
            if (n < 4) return r.error_at(t, fmt::format("invalid length {}, expected an array of length 4", n));
            return c;
        }
        // This must come before the read below, which would otherwise store a fifth element at
        // c[4], past the end of the colour.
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
    QM_TRY(read_object(r, "struct PtF", req("x", into(p.x, read_f32)), req("y", into(p.y, read_f32))));
    return p;
}

Result<RectF> read_rect(JsonReader& r) {
    RectF q;
    QM_TRY(read_object(r, "struct RectF", req("x", into(q.x, read_f32)), req("y", into(q.y, read_f32)),
                       req("w", into(q.w, read_f32)), req("h", into(q.h, read_f32))));
    return q;
}

// A JSON array of items read by `read_item`.
template <class R>
auto read_sequence(JsonReader& r, R read_item) -> Result<std::vector<std::decay_t<decltype(read_item(r).value())>>> {
    // The loop below ends only at "]" or on an error. read_item must therefore consume something
    // or fail on every other token, the reader's Error token included, or the loop would not end.
    const Tok& open = r.peek();
    if (open.kind != Tok::BeginArray) return r.invalid_type(open, "a sequence");
    r.next();
    std::vector<std::decay_t<decltype(read_item(r).value())>> items;
    while (r.peek().kind != Tok::EndArray) items.push_back(QM_TRY(read_item(r)));
    r.next();
    return items;
}

// A loop of its own, rather than read_sequence, so that the limit is checked before each point is
// parsed and an overlong stroke cannot keep growing the vector.
Result<std::vector<PtF>> read_points(JsonReader& r) {
    const Tok& open = r.peek();
    if (open.kind != Tok::BeginArray) return r.invalid_type(open, "a sequence");
    r.next();
    std::vector<PtF> points;
    while (r.peek().kind != Tok::EndArray) {
        // Reached only when another item follows, so a stroke of exactly kMaxStrokePoints passes
        // and the error stands at the first point too many.
        if (points.size() == kMaxStrokePoints)
            return r.error_at(r.peek(), fmt::format("too many points: a stroke holds at most {}", kMaxStrokePoints));
        points.push_back(QM_TRY(read_point(r)));
    }
    r.next();
    return points;
}

Result<ArrowHead> read_head(JsonReader& r) {
    auto by_name = [&](const Tok& t) -> Result<ArrowHead> {
        // The position in kHeadNames is cast straight to ArrowHead, so the names must stay in the
        // enum's order. The list in the message below is written out by hand and has to change
        // with them.
        for (std::size_t i = 0; i < kHeadNames.size(); ++i)
            if (t.s == kHeadNames[i]) return ArrowHead(i);
        return r.error_at(t, fmt::format("unknown variant `{}`, expected one of `notched`, `triangle`, `open`", t.s));
    };
    // Two spellings are accepted: "triangle" and {"triangle":null}.
    const Tok& t = r.next();
    if (t.kind == Tok::String) return by_name(t);
    if (t.kind != Tok::BeginObject) return r.invalid_type(t, "string or map");
    // The map form: the head's name as the single key, with null (no content) as its value.
    const Tok& name = r.next();
    if (name.kind == Tok::Error) return r.error_of(name);
    // An empty object ends here, since its next token is the closing brace and not a key.
    if (name.kind != Tok::Key) return r.error_at(name, "expected value");
    const ArrowHead head = QM_TRY(by_name(name));
    const Tok& value = r.next();
    if (value.kind != Tok::Null) return r.invalid_type(value, "unit variant");
    const Tok& close = r.next();
    if (close.kind == Tok::Error) return r.error_of(close);
    // A second key in the map form is refused here, as only the closing brace may follow the null.
    if (close.kind != Tok::EndObject) return r.error_at(close, "expected value");
    return head;
}

// "type" has been read before the members; here it is only passed over.
auto skip_tag() {
    return [](JsonReader& r) { return r.skip_value(); };
}

constexpr std::string_view kKindExpected = "internally tagged enum ShapeKind";

// Reads the members of the kind with tag `index`; the cursor stands on the object's "{".
Result<ShapeKind> read_variant(JsonReader& r, std::size_t index) {
    using K = ShapeKind;
    // Adds "type" to every variant's members, so the cases below list only their own. Since all of
    // them use the same expected text, a type error on the object reads the same for each kind.
    const auto obj = [&](auto... fields) { return read_object(r, kKindExpected, req("type", skip_tag()), fields...); };
    // Case numbers are positions in kKindTags and must move with that table. read_kind has refused
    // unknown tags already, so default means index 16, "image"; a tag added to the table without a
    // case here would be read as an Image.
    switch (index) {
        case 0: {
            // Optional members that are missing keep the value a fresh K::Arrow has. "ctrl" may be
            // null; "double" and "head" may be left out, but a null there is a type error.
            K::Arrow k;
            QM_TRY(obj(req("from", into(k.from, read_point)), req("to", into(k.to, read_point)),
                       opt("ctrl", into_optional(k.ctrl, read_point)),
                       opt("double", into(k.double_, read_bool)),
                       opt("head", into(k.head, read_head))));
            return K(std::move(k));
        }
        case 1: {
            K::Line k;
            QM_TRY(obj(req("from", into(k.from, read_point)), req("to", into(k.to, read_point))));
            return K(std::move(k));
        }
        case 2: {
            K::Rect k;
            QM_TRY(obj(req("rect", into(k.rect, read_rect)), req("corner_radius", into(k.corner_radius, read_f32))));
            return K(std::move(k));
        }
        case 3: {
            K::Ellipse k;
            QM_TRY(obj(req("rect", into(k.rect, read_rect))));
            return K(std::move(k));
        }
        case 4: {
            K::Pen k;
            QM_TRY(obj(req("points", into(k.points, read_points))));
            return K(std::move(k));
        }
        case 5: {
            K::Highlighter k;
            QM_TRY(obj(req("points", into(k.points, read_points))));
            return K(std::move(k));
        }
        case 6: {
            K::HighlightBox k;
            QM_TRY(obj(req("rect", into(k.rect, read_rect))));
            return K(std::move(k));
        }
        case 7: {
            // "background" and "width" accept null as none, while "bold" and "cover" must be real
            // booleans when present.
            K::Text k;
            QM_TRY(obj(req("pos", into(k.pos, read_point)), req("text", into(k.text, read_string)),
                       req("size", into(k.size, read_f32)), opt("background", into_optional(k.background, read_color)),
                       opt("bold", into(k.bold, read_bool)),
                       opt("width", into_optional(k.width, read_f32)),
                       opt("cover", into(k.cover, read_bool))));
            return K(std::move(k));
        }
        case 8: {
            K::Step k;
            QM_TRY(obj(req("center", into(k.center, read_point)), req("n", into(k.n, read_u32)),
                       req("radius", into(k.radius, read_f32))));
            return K(std::move(k));
        }
        case 9: {
            K::Blur k;
            QM_TRY(obj(req("rect", into(k.rect, read_rect)), req("radius", into(k.radius, read_f32))));
            return K(std::move(k));
        }
        case 10: {
            K::Pixelate k;
            QM_TRY(obj(req("rect", into(k.rect, read_rect)), req("block", into(k.block, read_u32))));
            return K(std::move(k));
        }
        case 11: {
            K::Redact k;
            QM_TRY(obj(req("rect", into(k.rect, read_rect))));
            return K(std::move(k));
        }
        case 12: {
            K::Magnifier k;
            QM_TRY(obj(req("source", into(k.source, read_rect)), req("dest", into(k.dest, read_rect)),
                       req("circular", into(k.circular, read_bool))));
            return K(std::move(k));
        }
        case 13: {
            K::Callout k;
            QM_TRY(obj(req("rect", into(k.rect, read_rect)), req("tail", into(k.tail, read_point)),
                       req("text", into(k.text, read_string)), req("size", into(k.size, read_f32))));
            return K(std::move(k));
        }
        case 14: {
            K::Spotlight k;
            QM_TRY(obj(req("rect", into(k.rect, read_rect)), req("dim", into(k.dim, read_f32))));
            return K(std::move(k));
        }
        case 15: {
            K::Cursor k;
            // image_from_json already has the shape of a member reader, so the base64, size and
            // decoder errors come out of read_object unchanged.
            QM_TRY(obj(req("rect", into(k.rect, read_rect)), req("image", into(k.image, image_from_json))));
            return K(std::move(k));
        }
        default: {
            K::Image k;
            QM_TRY(obj(req("rect", into(k.rect, read_rect)), req("image", into(k.image, image_from_json))));
            return K(std::move(k));
        }
    }
}

// A kind object: "type" may stand anywhere among its keys, so the object is first scanned for
// it, then read as that variant from its start.
Result<ShapeKind> read_kind(JsonReader& r) {
    const Tok& open = r.peek();
    if (open.kind != Tok::BeginObject) return r.invalid_type(open, kKindExpected);
    // Remembers the "{" for the second pass. For {"rect":...,"type":"blur"} the scan notes where
    // "blur" stands, the tag is looked up as index 9, and the object is then read again from here
    // as a Blur.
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
            // The key has just been consumed, so the index now points at its value. Only the
            // position is kept; the scan carries on to catch a second "type".
            tag_at = r.index();
        }
        // Values are passed over unread, so a picture is not decoded in this pass. A missing or
        // repeated "type" is also reported before a wrongly typed member of the same object.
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
        // The separator is left out while the list is empty, which gives "`arrow`, `line`, ..."
        // with no leading comma.
        for (auto name : kKindTags) expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", name);
        return r.error_at(tag, fmt::format("unknown variant `{}`, expected one of {}", tag.s, expected));
    }
    // Back to the "{", because read_object insists on seeing it and checks every member itself.
    r.seek(start);
    return read_variant(r, index);
}

Result<Style> read_style(JsonReader& r) {
    Style s;
    // Only "fill" may be left out or null, both meaning none; the other three members are
    // required.
    QM_TRY(read_object(r, "struct Style",
                       req("color", into(s.color, read_color)),
                       req("width", into(s.width, read_f32)), opt("fill", into_optional(s.fill, read_color)),
                       req("shadow", into(s.shadow, read_bool))));
    return s;
}

Result<Shape> read_shape(JsonReader& r) {
    // A local that is returned only when all three members were read, so a failed shape never
    // reaches the list.
    Shape s;
    QM_TRY(read_object(r, "struct Shape",
                       req("id", into(s.id, read_u64)), req("kind", into(s.kind, read_kind)),
                       req("style", into(s.style, read_style))));
    return s;
}

// A plain function gives `into` something to call for both "shapes" and "baked", which hold the
// same kind of list.
Result<std::vector<Shape>> read_shapes(JsonReader& r) { return read_sequence(r, read_shape); }

}  // namespace

Result<Doc> doc_from_json(std::string_view text) {
    JsonReader r(text);
    Doc d;
    // "version" is stored as read, and no number within u32 is refused here. A document without
    // "baked" keeps what a new Doc holds there.
    QM_TRY(read_object(r, "struct Doc", req("version", into(d.version, read_u32)),
                       req("base_width", into(d.base_width, read_u32)),
                       req("base_height", into(d.base_height, read_u32)), req("shapes", into(d.shapes, read_shapes)),
                       req("next_id", into(d.next_id, read_u64)),
                       opt("baked", into(d.baked, read_shapes))));
    // read_object stops at the closing brace, so text after the document would go unnoticed
    // without this call. d is returned only once it has succeeded.
    QM_TRY(r.finish());
    return d;
}

}  // namespace qm::annotate
