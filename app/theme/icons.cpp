// The icon table, the path-data reader and the icon painter.
#include "app/theme/icons.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qm::theme {

namespace {
using K = IconOp::Kind;
// Keeps each icon as a short list of drawing steps on a 24-unit square and paints them scaled into
// a given rectangle. paint_icon looks the steps up by the icon's value and runs them in order, so
// later ones cover earlier ones. Path steps are text that is read anew at each paint: read_path
// follows the commands, path_number and path_flag take the operands, and curves and arcs become
// short straight lines. Bad path text raises no error; reading stops and the subpaths gathered so
// far are drawn.
constexpr IconOp S(std::string_view p) { return {K::Stroke, p, {}}; }
constexpr IconOp F(std::string_view p) { return {K::Fill, p, {}}; }
constexpr IconOp C(float cx, float cy, float r) { return {K::Circle, {}, {cx, cy, r}}; }
constexpr IconOp E(float cx, float cy, float rx, float ry) { return {K::Ellipse, {}, {cx, cy, rx, ry}}; }
// The order of the values is a contract with paint_icon, which reads them by index: x, y, width
// and height, then the radius.
constexpr IconOp R(float x, float y, float w, float h, float r) { return {K::Rect, {}, {x, y, w, h, r}}; }
constexpr IconOp FR(float x, float y, float w, float h, float r) { return {K::FillRect, {}, {x, y, w, h, r}}; }
constexpr IconOp DC(float cx, float cy, float r) { return {K::DashedCircle, {}, {cx, cy, r}}; }
constexpr IconOp TR(float x, float y, float w, float h, float r) { return {K::TintRect, {}, {x, y, w, h, r}}; }
// The first four values are the outer rectangle, the last three the centre and radius of the hole.
constexpr IconOp CO(float x, float y, float w, float h, float cx, float cy, float r) {
    return {K::Cutout, {}, {x, y, w, h, cx, cy, r}};
}

// Numbers may touch: in "6.1.9" the second point starts a new number, giving 6.1 and .9. The
// outlined and the filled star share this text.
constexpr std::string_view kStar = "M12 3l2.7 5.6 6.1.9-4.4 4.3 1 6.1L12 17l-5.4 2.9 1-6.1-4.4-4.3 6.1-.9z";

const IconOp kSelect[] = {S("M5 3l14 8-6 2-3 6z")};
const IconOp kArrow[] = {S("M5 19L19 5M10 5h9v9")};
const IconOp kLine[] = {S("M5 19L19 5")};
const IconOp kRect[] = {R(4, 6, 16, 12, 1.5f)};
const IconOp kEllipse[] = {E(12, 12, 8, 6)};
const IconOp kPen[] = {S("M4 20l4-1 11-11-3-3L5 16z")};
const IconOp kHighlighter[] = {S("M9 14l7-7 3 3-7 7H9z M4 20h8")};
const IconOp kText[] = {S("M5 6h14M12 6v13")};
const IconOp kStep[] = {C(12, 12, 8), S("M11 9l2-1v8")};
const IconOp kBlur[] = {DC(12, 12, 8)};
const IconOp kPixelate[] = {FR(4, 4, 5, 5, 0), FR(15, 4, 5, 5, 0), FR(9.5f, 9.5f, 5, 5, 0), FR(4, 15, 5, 5, 0),
                            FR(15, 15, 5, 5, 0)};
const IconOp kRedact[] = {FR(4, 8, 16, 8, 1)};
const IconOp kMagnifier[] = {C(6.5f, 6.5f, 3.5f), S("M9 9l3 3"), R(12, 12, 9, 9, 1.5f)};
const IconOp kCallout[] = {S("M4 5h16v11H10l-4 4v-4H4z")};
// The circle repeats the hole's centre and radius, so its line runs along the edge of the shade.
const IconOp kSpotlight[] = {CO(2.5f, 4, 19, 16, 13, 12, 5), C(13, 12, 5)};
const IconOp kCopyText[] = {S("M4 8V5h3M17 5h3v3M20 16v3h-3M7 19H4v-3M8 9h8M12 9v7")};
const IconOp kPin[] = {S("M9 4h6l-1 6 3 3H7l3-3zM12 13v7")};
const IconOp kSave[] = {S("M5 4h11l3 3v13H5z M8 4v5h7V4 M8 20v-6h8v6")};
const IconOp kSaveCopy[] = {S("M8 3h10l3 3v11"), S("M3 7h10l3 3v11H3z M6 7v4h6V7 M6 21v-5h7v5")};
const IconOp kSaveAs[] = {S("M12 20H4V4h10l3 3v3 M7 4v5h6V4"), S("M14 21l.6-3 5.4-5.4 2.4 2.4-5.4 5.4z")};
const IconOp kEdit[] = {S("M11 4H5v16h14v-6"), S("M10 14l.8-3.2L18 3.6l2.4 2.4-7.2 7.2z")};
const IconOp kClose[] = {S("M6 6l12 12M18 6L6 18")};
const IconOp kCopy[] = {R(8, 8, 12, 12, 2), S("M4 16V4h12")};
const IconOp kPause[] = {FR(6, 5, 4, 14, 1), FR(14, 5, 4, 14, 1)};
const IconOp kPlay[] = {F("M7 4l13 8-13 8z")};
// The arc's two flags need no space after them: "0014" reads as flag 0, flag 0 and the number 14.
const IconOp kMicrophone[] = {R(9, 3, 6, 11, 3), S("M5 11a7 7 0 0014 0M12 18v3")};
const IconOp kSystemAudio[] = {S("M4 9h4l5-4v14l-5-4H4z M17 9a4 4 0 010 6")};
const IconOp kWebcam[] = {R(3, 7, 13, 10, 2), S("M16 11l5-3v8l-5-3z")};
const IconOp kTarget[] = {C(12, 12, 3), C(12, 12, 8)};
const IconOp kSearch[] = {C(11, 11, 6), S("M16 16l4 4")};
const IconOp kStarOp[] = {S(kStar)};
const IconOp kStarFilled[] = {F(kStar)};
const IconOp kFolder[] = {S("M3 7a2 2 0 012-2h4l2 2h8a2 2 0 012 2v8a2 2 0 01-2 2H5a2 2 0 01-2-2z")};
const IconOp kDelete[] = {S("M5 7h14M10 7V4h4v3M7 7l1 13h8l1-13M10 11v6M14 11v6")};
const IconOp kHistory[] = {C(12, 12, 8), S("M12 7v5l3 2")};
const IconOp kShield[] = {S("M12 3l8 3v6c0 4.5-3.4 8-8 9-4.6-1-8-4.5-8-9V6z"), S("M8.5 12l2.5 2.5 4.5-5")};
const IconOp kChevronDown[] = {S("M6 9l6 6 6-6")};
const IconOp kSettings[] = {
    S("M18.9 13.0L21.2 14.4L20.2 16.8L17.6 16.2L16.2 17.6L16.8 20.2L14.4 21.2L13.0 18.9L11.0 18.9L9.6 21.2L7.2 "
      "20.2L7.8 17.6L6.4 16.2L3.8 16.8L2.8 14.4L5.1 13.0L5.1 11.0L2.8 9.6L3.8 7.2L6.4 7.8L7.8 6.4L7.2 3.8L9.6 "
      "2.8L11.0 5.1L13.0 5.1L14.4 2.8L16.8 3.8L16.2 6.4L17.6 7.8L20.2 7.2L21.2 9.6L18.9 11.0z"),
    C(12, 12, 3)};
const IconOp kEyedropper[] = {S("M13 8l3 3-8 8H5v-3z"),
                              S("M12 7l5 5M15 4.5a2.1 2.1 0 013 0l1.5 1.5a2.1 2.1 0 010 3L17 11.5 12.5 7z")};
const IconOp kAddRegions[] = {R(3, 5, 9, 7, 1.5f), R(12, 14, 9, 7, 1.5f), S("M18 3v6M15 6h6")};
const IconOp kMeasure[] = {S("M3 16L16 3L21 8L8 21z M7 12L9 14 M10 9L12 11 M13 6L15 8")};
const IconOp kScan[] = {R(4, 4, 6, 6, 1),          R(14, 4, 6, 6, 1),          R(4, 14, 6, 6, 1),
                        FR(14, 14, 2.5f, 2.5f, 0), FR(17.5f, 17.5f, 2.5f, 2.5f, 0), FR(17.5f, 14, 2.5f, 2.5f, 0),
                        FR(14, 17.5f, 2.5f, 2.5f, 0)};
// The tinted rectangle comes first so that the lines are painted over it.
const IconOp kBeautify[] = {TR(2, 3, 20, 18, 3.5f), R(6, 7, 12, 10, 1.5f), S("M7.5 15.5l3-3 2.5 2.5 1.5-1.5 2 2"),
                            C(14.5f, 10, 0.9f)};
const IconOp kEditWindow[] = {
    S("M11 4H5.5A2.5 2.5 0 0 0 3 6.5V18.5A2.5 2.5 0 0 0 5.5 21H17.5A2.5 2.5 0 0 0 20 18.5V13"), S("M3 9h8"),
    S("M14 3h7v7M21 3l-8 8")};
const IconOp kSelectText[] = {S("M3 6h11M3 18h8"), TR(2, 9, 13.5f, 6, 1.5f), S("M4.5 12h8.5"),
                              S("M19 4.5v15M17 4.5h4M17 19.5h4")};
// A radius of half the side rounds each square into a dot.
const IconOp kMore[] = {FR(4.5f, 10.5f, 3, 3, 1.5f), FR(10.5f, 10.5f, 3, 3, 1.5f), FR(16.5f, 10.5f, 3, 3, 1.5f)};
const IconOp kChevronsDown[] = {S("M6 5l6 6 6-6M6 13l6 6 6-6")};
const IconOp kRecord[] = {C(12, 12, 8), FR(8.5f, 8.5f, 7, 7, 3.5f)};

// ops refers to one of the arrays above, which live for the whole run, so the spans that icon_ops
// hands out stay valid.
struct Entry {
    std::string_view name;
    std::span<const IconOp> ops;
};
// The rows must stand in the order of the Icon values, because icon_name and icon_ops use the
// value as an index without a check. A new icon needs its row at the matching place; a missing row
// would leave an empty name and no steps at the end.
const Entry kTable[kIconCount] = {
    {"Select", kSelect},         {"Arrow", kArrow},         {"Line", kLine},
    {"Rect", kRect},             {"Ellipse", kEllipse},     {"Pen", kPen},
    {"Highlighter", kHighlighter}, {"Text", kText},         {"Step", kStep},
    {"Blur", kBlur},             {"Pixelate", kPixelate},   {"Redact", kRedact},
    {"Magnifier", kMagnifier},   {"Callout", kCallout},     {"Spotlight", kSpotlight},
    {"CopyText", kCopyText},     {"Pin", kPin},             {"Save", kSave},
    {"SaveCopy", kSaveCopy},     {"SaveAs", kSaveAs},       {"Edit", kEdit},
    {"Close", kClose},           {"Copy", kCopy},           {"Pause", kPause},
    {"Play", kPlay},             {"Microphone", kMicrophone}, {"SystemAudio", kSystemAudio},
    {"Webcam", kWebcam},         {"Target", kTarget},       {"Search", kSearch},
    {"Star", kStarOp},           {"StarFilled", kStarFilled}, {"Folder", kFolder},
    {"Delete", kDelete},         {"History", kHistory},     {"Shield", kShield},
    {"ChevronDown", kChevronDown}, {"Settings", kSettings}, {"Eyedropper", kEyedropper},
    {"AddRegions", kAddRegions}, {"Measure", kMeasure},     {"Scan", kScan},
    {"Beautify", kBeautify},     {"EditWindow", kEditWindow}, {"SelectText", kSelectText},
    {"More", kMore},             {"ChevronsDown", kChevronsDown}, {"Record", kRecord},
};

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == ','; }
void skip_separators(std::string_view t, std::size_t& i) {
    while (i < t.size() && is_separator(t[i])) ++i;
}
bool starts_number(char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// An arc flag: "0" or "1" after separators.
std::optional<bool> path_flag(std::string_view t, std::size_t& i) {
    // The search runs on a copy, so i stays put when no flag is found. Taking exactly one
    // character is what lets a flag touch the next operand.
    std::size_t j = i;
    skip_separators(t, j);
    if (j >= t.size() || (t[j] != '0' && t[j] != '1')) return std::nullopt;
    i = j + 1;
    return t[j] == '1';
}

// The angle from u to v in radians, from -pi to pi: the dot product gives its size and the sign of
// the cross product its direction. From (1, 0) to (0, -1) the cross product is -1, so the result
// is -pi/2.
float signed_angle(float ux, float uy, float vx, float vy) {
    const float dot = ux * vx + uy * vy;
    const float len = std::sqrt(ux * ux + uy * uy) * std::sqrt(vx * vx + vy * vy);
    // Rounding can push the quotient just past 1, where acos would return NaN, hence the clamp. A
    // vector of length zero counts as angle 0.
    float a = std::acos(std::clamp(len > 0 ? dot / len : 1.0f, -1.0f, 1.0f));
    if (ux * vy - uy * vx < 0) a = -a;
    return a;
}

std::vector<Subpath> read_path(std::string_view t, std::size_t& i);
}  // namespace

std::string_view icon_name(Icon icon) { return kTable[int(icon)].name; }

// The match is exact and case-sensitive; an unknown name gives nullopt.
std::optional<Icon> icon_from_name(std::string_view name) {
    for (int i = 0; i < kIconCount; ++i)
        if (kTable[i].name == name) return Icon(i);
    return std::nullopt;
}

std::span<const IconOp> icon_ops(Icon icon) { return kTable[int(icon)].ops; }

// Reads an optional sign and digits with at most one point; exponents are not known. Reading ends
// at the first character that does not fit, so "2.7-5" gives 2.7 and leaves the minus for the next
// call. On failure i is unchanged.
std::optional<float> path_number(std::string_view t, std::size_t& i) {
    std::size_t j = i;
    skip_separators(t, j);
    const std::size_t start = j;
    bool negative = false;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) negative = t[j++] == '-';
    double value = 0, scale = 1;
    bool digits = false, point = false;
    for (; j < t.size(); ++j) {
        const char c = t[j];
        if (c >= '0' && c <= '9') {
            digits = true;
            if (point) {
                // Each digit after the point weighs a tenth of the one before: .75 adds 7 * 0.1
                // and then 5 * 0.01.
                scale /= 10;
                value += (c - '0') * scale;
            } else {
                value = value * 10 + (c - '0');
            }
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // A lone sign or point has no digits and is not a number.
    if (!digits || j == start) return std::nullopt;
    i = j;
    return float(negative ? -value : value);
}

// Converts an SVG arc, given by its end points, to centre and angles and samples it. The result
// leaves out p1, which the caller already has, and ends with p2.
std::vector<PtF> arc_points(PtF p1, PtF p2, float rx, float ry, float rotation_deg, bool large_arc, bool sweep) {
    // A zero radius, or an arc that ends where it starts, comes down to a straight step to p2.
    if (rx == 0 || ry == 0 || (p1.x == p2.x && p1.y == p2.y)) return {p2};
    const float phi = rotation_deg * std::numbers::pi_v<float> / 180.0f;
    const float cp = std::cos(phi), sp = std::sin(phi);
    const float dx = (p1.x - p2.x) / 2, dy = (p1.y - p2.y) / 2;
    // Half the chord, turned into the ellipse's own axes, where the equations need no rotation.
    const float x1 = cp * dx + sp * dy, y1 = -sp * dx + cp * dy;
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    const float lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
    // Radii too short to span the end points are enlarged until they just do. From (0, 0) to (20,
    // 0) with radius 5, lambda is 100 / 25 = 4, so both radii double to 10.
    if (lambda > 1) {
        const float k = std::sqrt(lambda);
        rx *= k;
        ry *= k;
    }
    const float num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const float den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // After such scaling num should be 0 but may round to slightly below, and the square root of
    // that would be NaN.
    float k = den == 0 ? 0 : std::sqrt(std::max(0.0f, num / den));
    // Two ellipses of this size pass through both points; the flags choose between their centres
    // by the sign of k.
    if (large_arc == sweep) k = -k;
    const float cxp = k * rx * y1 / ry, cyp = -k * ry * x1 / rx;
    const float cx = cp * cxp - sp * cyp + (p1.x + p2.x) / 2, cy = sp * cxp + cp * cyp + (p1.y + p2.y) / 2;
    const float ux = (x1 - cxp) / rx, uy = (y1 - cyp) / ry, vx = (-x1 - cxp) / rx, vy = (-y1 - cyp) / ry;
    const float theta1 = signed_angle(1, 0, ux, uy);
    float delta = signed_angle(ux, uy, vx, vy);
    const float two_pi = 2 * std::numbers::pi_v<float>;
    // The sweep flag fixes the direction, and a positive delta runs clockwise on screen because y
    // grows downwards. The microphone's arc from (5, 11) to (19, 11) has sweep off, so its half
    // turn becomes -pi and passes through (12, 18), below the capsule.
    if (!sweep && delta > 0) delta -= two_pi;
    if (sweep && delta < 0) delta += two_pi;
    // Steps span at most 15 degrees, and even the shortest arc gets two.
    const int n = std::max(2, int(std::ceil(std::fabs(delta) / (std::numbers::pi_v<float> / 12))));
    std::vector<PtF> out;
    out.reserve(std::size_t(n));
    for (int i = 1; i <= n; ++i) {
        const float th = theta1 + delta * float(i) / float(n);
        const float ex = rx * std::cos(th), ey = ry * std::sin(th);
        out.push_back({cx + cp * ex - sp * ey, cy + sp * ex + cp * ey});
    }
    // The computed end carries rounding error; the exact p2 lets the next command start where this
    // one stops.
    out.back() = p2;
    return out;
}

// consumed may be null; otherwise it receives the position at which reading stopped.
std::vector<Subpath> parse_path_data(std::string_view t, std::size_t* consumed) {
    std::size_t i = 0;
    auto paths = read_path(t, i);
    if (consumed) *consumed = i;
    return paths;
}

namespace {
std::vector<Subpath> read_path(std::string_view t, std::size_t& i) {
    std::vector<Subpath> paths;
    // p is the current point; start is the first point of the current subpath, to which z returns.
    PtF p{0, 0}, start{0, 0};
    char cmd = 'M';
    // Drawing before any move opens a subpath at the current point. line_to does not advance p;
    // the callers do that once their operands are used.
    auto line_to = [&](PtF q) {
        if (paths.empty()) paths.push_back({{p}, false});
        paths.back().points.push_back(q);
    };
    for (;;) {
        skip_separators(t, i);
        if (i >= t.size()) break;
        const char c = t[i];
        if (c == 'Z' || c == 'z') {
            if (!paths.empty()) paths.back().closed = true;
            p = start;
            cmd = c;
            ++i;
            continue;
        }
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            // Letters outside this set, such as the smooth and quadratic curves, end the reading.
            if (std::string_view("MLHVCAmlhvca").find(c) == std::string_view::npos) break;
            cmd = c;
            ++i;
        } else if (starts_number(c)) {
            // Numbers without a letter repeat the last command, except that pairs after a move are
            // lines. "M5 3l14 8-6 2-3 6z" thus goes through (19, 11), (13, 13) and (10, 19). After
            // z there is nothing to repeat, so a number ends the reading.
            if (cmd == 'M') cmd = 'L';
            else if (cmd == 'm') cmd = 'l';
            else if (cmd == 'Z' || cmd == 'z') break;
        } else {
            break;
        }
        // Lower-case letters follow the upper-case ones in ASCII and mean relative operands. o is
        // taken before p moves, so all operands of one command count from the same point.
        const bool rel = cmd >= 'a';
        const PtF o = rel ? p : PtF{0, 0};
        auto num = [&]() { return path_number(t, i); };
        switch (cmd | 0x20) {
            case 'm': {
                // y is read only if x was found; a missing operand ends the reading and keeps what
                // was drawn before.
                auto x = num(), y = x ? num() : std::nullopt;
                if (!y) return paths;
                p = start = {o.x + *x, o.y + *y};
                paths.push_back({{p}, false});
                break;
            }
            case 'l': {
                auto x = num(), y = x ? num() : std::nullopt;
                if (!y) return paths;
                const PtF q{o.x + *x, o.y + *y};
                line_to(q);
                p = q;
                break;
            }
            case 'h': {
                auto x = num();
                if (!x) return paths;
                const PtF q{(rel ? p.x : 0) + *x, p.y};
                line_to(q);
                p = q;
                break;
            }
            case 'v': {
                auto y = num();
                if (!y) return paths;
                const PtF q{p.x, (rel ? p.y : 0) + *y};
                line_to(q);
                p = q;
                break;
            }
            case 'c': {
                float v[6];
                for (float& x : v) {
                    auto n = num();
                    if (!n) return paths;
                    x = *n;
                }
                const PtF p0 = p, p1{o.x + v[0], o.y + v[1]}, p2{o.x + v[2], o.y + v[3]}, p3{o.x + v[4], o.y + v[5]};
                // The curve becomes 14 straight pieces weighted by the Bernstein terms; halfway,
                // at k = 7, the weights are 0.125, 0.375, 0.375 and 0.125. The last piece takes p3
                // itself, free of rounding.
                for (int k = 1; k <= 14; ++k) {
                    const float s = float(k) / 14, r = 1 - s;
                    const float a = r * r * r, b = 3 * r * r * s, cc = 3 * r * s * s, d = s * s * s;
                    line_to(k == 14 ? p3
                                    : PtF{a * p0.x + b * p1.x + cc * p2.x + d * p3.x, a * p0.y + b * p1.y + cc * p2.y + d * p3.y});
                }
                p = p3;
                break;
            }
            case 'a': {
                // Declarators are evaluated from left to right, which keeps the operands in their
                // order in the text: both radii, rotation, two flags, then the end point.
                auto rx = num(), ry = rx ? num() : std::nullopt, rot = ry ? num() : std::nullopt;
                if (!rot) return paths;
                auto large = path_flag(t, i), sweep = large ? path_flag(t, i) : std::nullopt;
                if (!sweep) return paths;
                auto x = num(), y = x ? num() : std::nullopt;
                if (!y) return paths;
                const PtF q{o.x + *x, o.y + *y};
                // p must still be the arc's start while the points are computed, so it moves only
                // after the loop.
                for (const PtF& pt : arc_points(p, q, *rx, *ry, *rot, *large, *sweep)) line_to(pt);
                p = q;
                break;
            }
            default: return paths;
        }
    }
    return paths;
}
}  // namespace

namespace {
// A rectangle's corner radius in whole points, as the painter's rounded rectangles take them.
float corner(float radius) { return std::clamp(std::round(radius), 0.0f, 255.0f); }
}  // namespace

// The icon takes the largest square that fits, centred. In a rectangle of 48 by 32, q is 32, one
// unit is 1.33 points, and the origin is 8 in from the left.
void paint_icon(gui::Painter& painter, RectF rect, Icon icon, gui::Color32 c) {
    const float q = std::min(rect.w, rect.h);
    const float s = q / 24;
    const PtF origin{rect.x + rect.w / 2 - q / 2, rect.y + rect.h / 2 - q / 2};
    auto at = [&](float x, float y) { return PtF{origin.x + s * x, origin.y + s * y}; };
    // Lines scale with the icon down to size 16, where 1.8 units make 1.2 points; smaller icons
    // keep 1.2 so that their lines do not fade.
    const float sw = std::max(1.8f * s, 1.2f);
    const gui::Color32 tint = c.scaled(0.32f), shade = c.scaled(0.45f);
    const float thin = std::max(0.6f * sw, 1.0f);
    const gui::Stroke stroke{sw, c, gui::StrokeKind::Middle};
    // One buffer serves all the steps, so each case that uses it clears it first.
    std::vector<PtF> pts;
    for (const IconOp& op : icon_ops(icon)) {
        const auto& v = op.v;
        switch (op.kind) {
            case K::Stroke:
                for (auto& sub : parse_path_data(op.path)) {
                    if (sub.points.size() < 2) continue;
                    pts.clear();
                    for (const PtF& g : sub.points) pts.push_back(at(g.x, g.y));
                    painter.polyline(pts, sub.closed, stroke);
                    // Discs of half the line width round off the two ends; a closed outline has no
                    // ends to cap.
                    if (!sub.closed) {
                        painter.circle_filled(pts.front(), sw / 2, c);
                        painter.circle_filled(pts.back(), sw / 2, c);
                    }
                }
                break;
            case K::Fill:
                for (auto& sub : parse_path_data(op.path)) {
                    if (sub.points.size() < 3) continue;
                    pts.clear();
                    PtF mid{0, 0};
                    for (const PtF& g : sub.points) {
                        pts.push_back(at(g.x, g.y));
                        mid.x += pts.back().x;
                        mid.y += pts.back().y;
                    }
                    const auto n = uint32_t(pts.size());
                    pts.push_back({mid.x / float(n), mid.y / float(n)});
                    std::vector<uint32_t> idx;
                    // The fill is a fan around the average of the points, stored at index n. For a
                    // triangle the fans are (3, 0, 1), (3, 1, 2) and (3, 2, 0). This suits
                    // outlines whose whole edge can be seen from that average, as with the star
                    // and the play sign; other shapes would be filled beyond their edge.
                    for (uint32_t k = 0; k < n; ++k) idx.insert(idx.end(), {n, k, (k + 1) % n});
                    painter.mesh(pts, idx, c);
                    // The centre has to go before the outline is drawn, or the line would run
                    // through it.
                    pts.pop_back();
                    painter.polyline(pts, true, {thin, c, gui::StrokeKind::Middle});
                }
                break;
            case K::Circle: painter.circle_stroke(at(v[0], v[1]), s * v[2], stroke); break;
            case K::Ellipse: {
                pts.clear();
                // The polyline is closed, so the first point is not repeated at the end.
                for (int k = 0; k < 48; ++k) {
                    const float a = 2 * std::numbers::pi_v<float> * float(k) / 48;
                    pts.push_back(at(v[0] + v[2] * std::cos(a), v[1] + v[3] * std::sin(a)));
                }
                painter.polyline(pts, true, stroke);
                break;
            }
            case K::Rect:
                painter.rect_stroke({origin.x + s * v[0], origin.y + s * v[1], s * v[2], s * v[3]}, corner(s * v[4]), stroke);
                break;
            case K::FillRect:
                painter.rect_filled({origin.x + s * v[0], origin.y + s * v[1], s * v[2], s * v[3]}, corner(s * v[4]), c);
                break;
            case K::TintRect:
                painter.rect_filled({origin.x + s * v[0], origin.y + s * v[1], s * v[2], s * v[3]}, corner(s * v[4]), tint);
                break;
            case K::DashedCircle: {
                pts.clear();
                // Here the loop includes 64: the line is not closed by the painter, so the first
                // point is repeated to complete the ring.
                for (int k = 0; k <= 64; ++k) {
                    const float a = 2 * std::numbers::pi_v<float> * float(k) / 64;
                    pts.push_back(at(v[0] + v[2] * std::cos(a), v[1] + v[2] * std::sin(a)));
                }
                painter.dashed_polyline(pts, stroke, 2 * s, 3 * s, 0);
                break;
            }
            // Fills the area between a rectangle and a circular hole as a ring of quads. Rays
            // leave the circle's centre, each giving one point on the circle and one on the
            // rectangle, so the circle must lie inside the rectangle.
            case K::Cutout: {
                const float x0 = origin.x + s * v[0], y0 = origin.y + s * v[1];
                const float x1 = x0 + s * v[2], y1 = y0 + s * v[3];
                const PtF cc = at(v[4], v[5]);
                const float r = s * v[6];
                const float two_pi = 2 * std::numbers::pi_v<float>;
                std::vector<float> angles;
                for (int k = 0; k < 64; ++k) angles.push_back(two_pi * float(k) / 64);
                // Rays through the four corners are added because evenly spaced ones would miss
                // them and the quads would cut the corners off.
                for (PtF corner : {PtF{x0, y0}, PtF{x1, y0}, PtF{x1, y1}, PtF{x0, y1}}) {
                    float a = std::atan2(corner.y - cc.y, corner.x - cc.x);
                    // atan2 answers from -pi to pi; moving negatives up a turn puts them in the
                    // range of the other angles, so that sorting gives the order around the
                    // circle.
                    if (a < 0) a += two_pi;
                    angles.push_back(a);
                }
                std::sort(angles.begin(), angles.end());
                pts.clear();
                for (float a : angles) {
                    const float ux = std::cos(a), uy = std::sin(a);
                    const float inf = std::numeric_limits<float>::infinity();
                    // Distances along the ray to the side it faces in x and in y; the nearer one
                    // is where it leaves the rectangle. For the spotlight at angle 0 that is 21.5
                    // - 13 = 8.5 units, with dy infinite because the ray runs parallel to those
                    // sides.
                    const float dx = ux > 0 ? (x1 - cc.x) / ux : ux < 0 ? (x0 - cc.x) / ux : inf;
                    const float dy = uy > 0 ? (y1 - cc.y) / uy : uy < 0 ? (y0 - cc.y) / uy : inf;
                    const float d = std::min(dx, dy);
                    pts.push_back({cc.x + r * ux, cc.y + r * uy});
                    pts.push_back({cc.x + d * ux, cc.y + d * uy});
                }
                const auto n = uint32_t(angles.size());
                std::vector<uint32_t> idx;
                // Inner points have even indices and outer ones odd. Two triangles join ray k to
                // the next, (0, 1, 3) and (0, 3, 2) for k = 0, and the modulo closes the ring from
                // the last ray to the first.
                for (uint32_t k = 0; k < n; ++k) {
                    const uint32_t j = (k + 1) % n;
                    idx.insert(idx.end(), {2 * k, 2 * k + 1, 2 * j + 1, 2 * k, 2 * j + 1, 2 * j});
                }
                painter.mesh(pts, idx, shade);
                break;
            }
        }
    }
}

}  // namespace qm::theme
