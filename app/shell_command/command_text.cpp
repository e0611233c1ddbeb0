// The textual form of shell commands, as the log and failing tests show them.
#include <fmt/core.h>

#include <ostream>
#include <type_traits>
#include <vector>

#include "app/shell_command/shell_command.hpp"
#include "core/base/debug_text.hpp"

namespace qm {

namespace {

// A value in the log's structured form: a leaf, a name with unnamed fields, or a name with
// named fields. Written compactly on one line or spread over several.
struct Field;
// Building and writing are separate steps: the helpers below turn a command into a tree of these,
// and `write` walks the tree. That way the one-line and the spread form come from the same tree
// and differ only in white space and commas.
struct Value {
    enum class Kind { Leaf, Tuple, Struct } kind = Kind::Leaf;
    std::string text;  // leaf text or type name
    // A vector may hold a type completed later: the members that use the fields are defined
    // below Field.
    std::vector<Field> fields;

    // The text is written out verbatim, with no quoting at write time, so free text has to go
    // through `quoted` first.
    static Value leaf(std::string t);
    static Value tuple(std::string name, std::vector<Value> items);
    // Fields are written in the order given here, so the order of each list below is the order in
    // the log.
    static Value record(std::string name, std::vector<Field> f);

    // Appends to `out` and ends without a line break. `depth` counts the enclosing values and
    // matters in the pretty form alone.
    void write(std::string& out, bool pretty, int depth) const;
};

struct Field {
    // Empty for the items of a tuple; `write` prints names for a `Struct` only.
    std::string name;
    Value value;
};

Value Value::leaf(std::string t) { return {Kind::Leaf, std::move(t), {}}; }
Value Value::tuple(std::string name, std::vector<Value> items) {
    Value v{Kind::Tuple, std::move(name), {}};
    // Tuple items share the storage of named fields, with an empty name, so one loop in `write`
    // serves both kinds.
    for (auto& i : items) v.fields.push_back(Field{std::string(), std::move(i)});
    return v;
}
Value Value::record(std::string name, std::vector<Field> f) {
    // A record without fields becomes a leaf and prints as its bare name. Braced initialisers run
    // left to right, so `f.empty()` is read before `f` is moved from.
    return {f.empty() ? Kind::Leaf : Kind::Struct, std::move(name), std::move(f)};
}

// Recursive: each field's value writes itself into the same string. An id of 7 with a true flag
// gives `StarItem(7, true)` in the compact form, and a rectangle gives `PxRect { x: 1, y: 2, w: 3,
// h: 4 }`.
void Value::write(std::string& out, bool pretty, int depth) const {
    // The second test covers a tuple with no items, which would otherwise end in an empty pair of
    // brackets.
    if (kind == Kind::Leaf || fields.empty()) {
        out += text;
        return;
    }
    const bool named = kind == Kind::Struct;
    out += text;
    out += named ? " {" : "(";
    if (pretty) {
        // Fields stand one step of four spaces deeper than the line that opened the value, and the
        // closing bracket returns to that line's indent. At depth 1 that is 8 spaces for the
        // fields and 4 for the bracket.
        std::string indent(4 * (depth + 1), ' ');
        out += "\n";
        for (const auto& [name, v] : fields) {
            out += indent;
            if (named) out += name + ": ";
            // The nested value starts on a line that is already indented, so it adds no indent
            // before its own name and needs the depth only for the lines that follow.
            v.write(out, true, depth + 1);
            // In the spread form the last field gets a comma too; the compact form puts commas
            // only between fields.
            out += ",\n";
        }
        out += std::string(4 * depth, ' ');
    } else {
        // Braces have a space inside, round brackets do not: `{ x: 1 }` against `(1)`.
        if (named) out += " ";
        bool first = true;
        for (const auto& [name, v] : fields) {
            if (!first) out += ", ";
            first = false;
            if (named) out += name + ": ";
            v.write(out, false, depth + 1);
        }
        if (named) out += " ";
    }
    out += named ? "}" : ")";
}

Value boolean(bool b) { return Value::leaf(b ? "true" : "false"); }
Value integer(long long n) { return Value::leaf(std::to_string(n)); }
Value quoted(std::string_view s) { return Value::leaf(debug_quote(s)); }
// Keeps a whole number recognisable as a float: 2 is formatted as "2" and becomes "2.0", while
// 1.25 stays as it is.
Value real(float f) {
    // NaN is the one value unequal to itself. Catching it first gives one spelling, whatever its
    // sign bit.
    if (f != f) return Value::leaf("NaN");
    std::string t = fmt::format("{}", f);
    // Any of these characters means the text needs no suffix: a point, the `e` of an exponent as
    // in "1e+20", or the letters of "inf".
    if (t.find_first_of(".eni") == std::string::npos) t += ".0";
    return Value::leaf(t);
}
template <class T, class F>
Value optional(const std::optional<T>& o, F&& f) {
    return o ? Value::tuple("Some", {f(*o)}) : Value::leaf("None");
}
Value rect(const PxRect& r) {
    return Value::record("PxRect", {{"x", integer(r.x)}, {"y", integer(r.y)}, {"w", integer(r.w)}, {"h", integer(r.h)}});
}
Value source(const SourceInfo& s) {
    return Value::record("SourceInfo", {{"app", quoted(s.app)},
                                        {"window_title", quoted(s.window_title)},
                                        {"scale", optional(s.scale, real)}});
}
// Pixels and shapes are summarised: a log line has no room for them.
Value image(const Rgba& img) {
    return Value::record("Rgba", {{"width", integer(img.width())}, {"height", integer(img.height())}});
}
// Shapes appear as a count, so two documents of equal size with different shapes of the same
// number print alike.
Value doc(const annotate::Doc& d) {
    return Value::record("Doc", {{"base_width", integer(d.base_width)},
                                 {"base_height", integer(d.base_height)},
                                 {"shapes", integer(static_cast<long long>(d.shapes.size()))}});
}
Value item(const char* name, ItemId id) { return Value::tuple(name, {integer(id)}); }
Value unit(const char* name) { return Value::leaf(name); }

// The visitor has no catch-all overload: `std::visit` needs a match for every alternative, so a
// new command does not compile until it gets a line here. The names are literals, and renaming a
// command type leaves its log text as it was unless the literal changes too.
struct ToValue {
    Value operator()(const cmd::CaptureRegion&) const { return unit("CaptureRegion"); }
    Value operator()(const cmd::CaptureRegionDelayed& c) const {
        // With 5 seconds this reads `CaptureRegionDelayed { secs: Some(5) }`; without a delay of
        // its own, `secs: None`.
        return Value::record("CaptureRegionDelayed", {{"secs", optional(c.secs, [](auto s) { return integer(s); })}});
    }
    Value operator()(const cmd::DelayCancel&) const { return unit("DelayCancel"); }
    Value operator()(const cmd::CaptureWindow&) const { return unit("CaptureWindow"); }
    Value operator()(const cmd::CaptureFullscreen&) const { return unit("CaptureFullscreen"); }
    Value operator()(const cmd::CaptureScrolling&) const { return unit("CaptureScrolling"); }
    Value operator()(const cmd::OcrRegion&) const { return unit("OcrRegion"); }
    Value operator()(const cmd::RepeatLastRegion&) const { return unit("RepeatLastRegion"); }
    Value operator()(const cmd::CaptureSelectedText& c) const {
        return Value::record("CaptureSelectedText", {{"paragraph", boolean(c.paragraph)}});
    }
    Value operator()(const cmd::PickColor&) const { return unit("PickColor"); }
    Value operator()(const cmd::RecordMp4&) const { return unit("RecordMp4"); }
    Value operator()(const cmd::RecordGif&) const { return unit("RecordGif"); }
    Value operator()(const cmd::OpenHistory&) const { return unit("OpenHistory"); }
    Value operator()(const cmd::OpenSettings&) const { return unit("OpenSettings"); }
    Value operator()(const cmd::OpenSettingsAt& c) const {
        // Page names are leaves without quotes, so they read as enumerators rather than as user
        // text.
        return Value::tuple("OpenSettingsAt", {Value::leaf(std::string(settings_page_name(c.page)))});
    }
    Value operator()(const cmd::OpenTour&) const { return unit("OpenTour"); }
    Value operator()(const cmd::SaveDiagnostics&) const { return unit("SaveDiagnostics"); }
    Value operator()(const cmd::RetryHotkeys&) const { return unit("RetryHotkeys"); }
    Value operator()(const cmd::EditItem& c) const { return item("EditItem", c.id); }
    Value operator()(const cmd::AddToCanvas& c) const { return item("AddToCanvas", c.id); }
    Value operator()(const cmd::PinItem& c) const { return item("PinItem", c.id); }
    Value operator()(const cmd::CaptureDone& c) const {
        // The output is held through a pointer and dereferenced untested: a command that is
        // printed must carry one.
        const CaptureOutput& o = *c.output;
        Value v = Value::record(
            "CaptureOutput",
            {{"base", image(o.base)},
             {"doc", doc(o.doc)},
             {"flattened", image(o.flattened)},
             {"unframed", optional(o.unframed, image)},
             {"rect", rect(o.rect)},
             {"action", optional(o.action, [](FinishAction a) { return Value::leaf(std::string(finish_action_name(a))); })},
             {"source", source(o.source)},
             {"mode", quoted(o.mode)},
             {"editing", optional(o.editing, [](ItemId id) { return integer(id); })}});
        return Value::tuple("CaptureDone", {std::move(v)});
    }
    Value operator()(const cmd::OpenEditor& c) const {
        // As with `CaptureDone`, the request must be present when the command is printed.
        const EditorRequest& r = *c.request;
        Value v = Value::record("EditorRequest",
                                {{"base", image(r.base)},
                                 {"doc", doc(r.doc)},
                                 {"mode", quoted(r.mode)},
                                 {"editing", optional(r.editing, [](ItemId id) { return integer(id); })},
                                 {"source", source(r.source)},
                                 {"name", optional(r.name, [](const std::string& s) { return quoted(s); })},
                                 {"rect", optional(r.rect, rect)}});
        return Value::tuple("OpenEditor", {std::move(v)});
    }
    Value operator()(const cmd::RegionChosen& c) const {
        return Value::record("RegionChosen", {{"purpose", Value::leaf(std::string(region_purpose_name(c.purpose)))},
                                              {"rect", rect(c.rect)},
                                              {"source", source(c.source)}});
    }
    Value operator()(const cmd::Cancelled&) const { return unit("Cancelled"); }
    Value operator()(const cmd::RecordPause&) const { return unit("RecordPause"); }
    Value operator()(const cmd::RecordResume&) const { return unit("RecordResume"); }
    Value operator()(const cmd::RecordStop&) const { return unit("RecordStop"); }
    Value operator()(const cmd::RecordCancel&) const { return unit("RecordCancel"); }
    Value operator()(const cmd::TrimDone& c) const {
        // `duration_text` gives finished text, so both times go in as leaves, unquoted.
        return Value::record("TrimDone", {{"start", Value::leaf(duration_text(c.start))},
                                          {"end", Value::leaf(duration_text(c.end))},
                                          {"as_gif", boolean(c.as_gif)},
                                          {"as_mp4", boolean(c.as_mp4)}});
    }
    Value operator()(const cmd::ScrollStop&) const { return unit("ScrollStop"); }
    Value operator()(const cmd::ScrollCancel&) const { return unit("ScrollCancel"); }
    Value operator()(const cmd::CopyItemImage& c) const { return item("CopyItemImage", c.id); }
    Value operator()(const cmd::CopyItemText& c) const { return item("CopyItemText", c.id); }
    Value operator()(const cmd::RevealItem& c) const { return item("RevealItem", c.id); }
    Value operator()(const cmd::OpenItem& c) const { return item("OpenItem", c.id); }
    Value operator()(const cmd::DeleteItem& c) const { return item("DeleteItem", c.id); }
    Value operator()(const cmd::StarItem& c) const { return Value::tuple("StarItem", {integer(c.id), boolean(c.starred)}); }
    Value operator()(const cmd::Notify& c) const {
        return Value::record("Notify", {{"title", quoted(c.title)}, {"body", quoted(c.body)}, {"error", boolean(c.error)}});
    }
    Value operator()(const cmd::CheckForUpdates&) const { return unit("CheckForUpdates"); }
    Value operator()(const cmd::InstallUpdate&) const { return unit("InstallUpdate"); }
    Value operator()(const cmd::UpdateNow&) const { return unit("UpdateNow"); }
    Value operator()(const cmd::OpenReleasePage&) const { return unit("OpenReleasePage"); }
    Value operator()(const cmd::Quit&) const { return unit("Quit"); }
    Value operator()(const cmd::OpenUrl& c) const { return Value::tuple("OpenUrl", {quoted(c.url)}); }
    Value operator()(const cmd::TrayClick&) const { return unit("TrayClick"); }
    Value operator()(const cmd::TrayDoubleClick&) const { return unit("TrayDoubleClick"); }
};

}  // namespace

// GoogleTest's hook for showing a value in a failed assertion; it uses the one-line form.
void PrintTo(const ShellCommand& command, std::ostream* os) { *os << to_string(command); }

std::string to_string(const ShellCommand& command) {
    std::string out;
    // The tree is a temporary that lives until the end of this statement, long enough for `write`
    // to copy its text into `out`.
    std::visit(ToValue{}, command).write(out, false, 0);
    return out;
}

// Differs from `to_string` only for commands with fields; one without, such as `Quit`, gives the
// same bare name in both.
std::string to_string_pretty(const ShellCommand& command) {
    std::string out;
    std::visit(ToValue{}, command).write(out, true, 0);
    return out;
}

}  // namespace qm
