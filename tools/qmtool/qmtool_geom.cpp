// qmtool geom: the arrow and callout geometry, one point per line.
//
//   geom arrow X1,Y1 X2,Y2 --width W [--double] [--head notched|triangle|open] [--ctrl X,Y]
//   geom callout X,Y,W,H TX,TY
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/annotate/geometry.hpp"
#include "core/annotate/json_writer.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace {

using qm::PtF;

// Comma-separated floats, exactly `count` of them.
std::optional<std::vector<float>> floats(const std::string& s, std::size_t count) {
    std::vector<float> out;
    const char* p = s.data();
    const char* end = s.data() + s.size();
    while (true) {
        float v = 0;
        const auto r = std::from_chars(p, end, v);
        // from_chars skips no leading blanks and needs at least one digit, so "", "1,,2" and "1,
        // 2" all end here.
        if (r.ec != std::errc()) return std::nullopt;
        out.push_back(v);
        p = r.ptr;
        // The end of the text is accepted only straight after a number. With "1,2," the comma is
        // stepped over, the loop runs again on an empty range, and from_chars fails.
        if (p == end) break;
        if (*p != ',') return std::nullopt;
        ++p;
    }
    // The count is compared after the whole text has been read, so "1,2,3" is refused when two
    // values are wanted, and the callers can index up to count - 1 without a check.
    if (out.size() != count) return std::nullopt;
    return out;
}

std::optional<PtF> point(const std::string& s) {
    auto v = floats(s, 2);
    if (!v) return std::nullopt;
    return PtF{(*v)[0], (*v)[1]};
}

void print_point(PtF p) {
    std::printf("%s,%s\n", qm::annotate::format_f32(p.x).c_str(), qm::annotate::format_f32(p.y).c_str());
}

int arrow(qmtool::Args args) {
    constexpr const char* kUsage =
        "usage: geom arrow X1,Y1 X2,Y2 --width W [--double] [--head notched|triangle|open] [--ctrl X,Y]";
    qmtool::ArgList a(args);
    const bool double_ = a.flag("--double");
    std::string width_s, head_s = "notched", ctrl_s;
    const bool has_width = a.option("--width", width_s);
    a.option("--head", head_s);
    const bool has_ctrl = a.option("--ctrl", ctrl_s);
    // missing_value is looked at once, after the options have been read. Only --width is required:
    // without --head the head stays notched, and without --ctrl there is no control point.
    if (a.missing_value || !has_width || a.positional().size() != 2) return qmtool::usage_error(kUsage);
    const auto from = point(a.positional()[0]);
    const auto to = point(a.positional()[1]);
    const auto width = floats(width_s, 1);
    // Stays empty when --ctrl is absent, and arrow_geometry is given that empty value. A --ctrl
    // that doesn't parse is a usage error, so a typing mistake can't pass for an arrow without a
    // control point.
    std::optional<PtF> ctrl;
    if (has_ctrl) {
        ctrl = point(ctrl_s);
        if (!ctrl) return qmtool::usage_error(kUsage);
    }
    // Has no initial value: each branch below either sets it or returns, and a new head name must
    // do the same.
    qm::annotate::ArrowHead head;
    if (head_s == "notched")
        head = qm::annotate::ArrowHead::Notched;
    else if (head_s == "triangle")
        head = qm::annotate::ArrowHead::Triangle;
    else if (head_s == "open")
        head = qm::annotate::ArrowHead::Open;
    else
        return qmtool::usage_error(kUsage);
    // The three values parsed above are checked together here, before they are dereferenced in the
    // call below.
    if (!from || !to || !width) return qmtool::usage_error(kUsage);

    const auto g = qm::annotate::arrow_geometry(*from, *to, ctrl, (*width)[0], head, double_);
    // An arrow without geometry is a valid answer and not a failure: the word "none" is printed
    // and the exit code is 0.
    if (!g) {
        std::printf("none\n");
        return 0;
    }
    // The output is a "shaft" line with its points, then for each head a "head" line followed by
    // exactly four points: tip, corner_a, inner, corner_b. A reader of this output depends on that
    // order.
    std::printf("shaft\n");
    for (PtF p : g->shaft) print_point(p);
    for (const auto& h : g->heads) {
        std::printf("head\n");
        print_point(h.tip);
        print_point(h.corner_a);
        print_point(h.inner);
        print_point(h.corner_b);
    }
    return 0;
}

int callout(qmtool::Args args) {
    constexpr const char* kUsage = "usage: geom callout X,Y,W,H TX,TY";
    // There are no options here, so the raw arguments are counted and no ArgList is needed.
    if (args.size() != 2) return qmtool::usage_error(kUsage);
    const auto r = floats(args[0], 4);
    const auto tail = point(args[1]);
    if (!r || !tail) return qmtool::usage_error(kUsage);
    const qm::RectF rect = qm::RectF{(*r)[0], (*r)[1], (*r)[2], (*r)[3]}.normalized();
    const auto base = qm::annotate::callout_tail(rect, *tail);
    // As with arrow, no tail prints "none" and still exits with 0.
    if (!base) {
        std::printf("none\n");
        return 0;
    }
    print_point(base->first);
    print_point(base->second);
    return 0;
}

int run_geom(qmtool::Args args) {
    // The emptiness test must come before args[0]. subspan(1) drops the sub-command's name, so the
    // handler finds its first point at index 0.
    if (!args.empty() && args[0] == "arrow") return arrow(args.subspan(1));
    if (!args.empty() && args[0] == "callout") return callout(args.subspan(1));
    return qmtool::usage_error("usage: geom arrow X1,Y1 X2,Y2 --width W [--double] | geom callout X,Y,W,H TX,TY");
}

qmtool::Command cmd{"geom",
                    "geom arrow X1,Y1 X2,Y2 --width W [--double] [--head H] [--ctrl X,Y]\n"
                    "                             print an arrow's shaft and head points, one per line\n"
                    "geom callout X,Y,W,H TX,TY   print a callout tail's two base points",
                    run_geom};

}  // namespace
