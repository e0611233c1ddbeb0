// The error dialog, drawn with plain Xlib and Xft so it works when the GUI toolkit could not
// start. Xft draws the text through fontconfig's faces, so every language of the catalogues reads
// right (the core X fonts know no UTF-8).
#include "platform/sysutil/sysutil.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <fmt/core.h>

#include "platform/process/process.hpp"
#include "platform/x11/x11.hpp"

// Xlib last: it defines macros (Status, Bool) that clash with names of ours.
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace qm::sysutil {
namespace {

// Reports a fatal error on standard error and then in a modal window that runs its own event loop
// on the calling thread. error_box prints first and hands the text to show_dialog, which wraps it
// with wrap_text, sizes the window from the measured lines and draws on Expose until a key, a
// click on OK or a close request ends the loop. The display connection and a mutex are shared by
// all boxes in the process; font, window and drawing objects belong to one box. The layout sizes
// here are in pixels.
constexpr int kPad = 16, kIcon = 32, kGap = 12, kButtonW = 88, kButtonH = 28, kMaxTextW = 420;
constexpr double kFontPx = 14.0;

// Filled and released by show_dialog through one table of pointers to these members, so a new
// colour needs an entry there before it is drawn with.
struct Colours {
    XftColor text{}, icon{}, icon_mark{}, button_edge{};
};

// Widens 8-bit channels to the 16 bits XRender expects: 0xff * 257 is 0xffff and 0xc4 * 257 is
// 0xc4c4. Alpha is fully opaque.
XRenderColor rgb(unsigned r, unsigned g, unsigned b) {
    return XRenderColor{static_cast<unsigned short>(r * 257), static_cast<unsigned short>(g * 257),
                        static_cast<unsigned short>(b * 257), 0xffff};
}

// Returns the advance (xOff), not the width of the inked area, so blanks at the end of a text
// count too.
int text_width(Display* dpy, XftFont* font, std::string_view s) {
    XGlyphInfo ext{};
    XftTextExtentsUtf8(dpy, font, reinterpret_cast<const FcChar8*>(s.data()), static_cast<int>(s.size()), &ext);
    return ext.xOff;
}

// The y position is the baseline, so callers add the font's ascent to the top of the line.
void draw_text(XftDraw* draw, XftColor* colour, XftFont* font, int x, int baseline, std::string_view s) {
    XftDrawStringUtf8(draw, colour, font, x, baseline, reinterpret_cast<const FcChar8*>(s.data()),
                      static_cast<int>(s.size()));
}

// The error icon: a red disc with a white cross.
void draw_icon(Display* dpy, Window win, GC gc, const Colours& c, int x, int y) {
    XSetForeground(dpy, gc, c.icon.pixel);
    // X measures arcs in 1/64 degree, so 360 * 64 is the full circle.
    XFillArc(dpy, win, gc, x, y, kIcon, kIcon, 0, 360 * 64);
    XSetForeground(dpy, gc, c.icon_mark.pixel);
    XSetLineAttributes(dpy, gc, 3, LineSolid, CapRound, JoinRound);
    // With a 32-pixel icon, a is 10 and b is 22, which leaves the cross the same margin on both
    // sides.
    const int a = kIcon / 3, b = kIcon - kIcon / 3;
    XDrawLine(dpy, win, gc, x + a, y + a, x + b, y + b);
    XDrawLine(dpy, win, gc, x + b, y + a, x + a, y + b);
}

// The dialog's connection, opened for the first box and kept for any later one: Xft and
// XRender keep per-connection records that outlive a closed connection, and a new connection at
// the same address would inherit them.
Display* dialog_display() {
    // Initialised once, even with several threads calling. A failed open is kept as well, so later
    // boxes then go without a dialog.
    static Display* const dpy = x11::open_unowned_display();
    return dpy;
}

void show_dialog(std::string_view text) {
    // Held until the dialog is closed: a box from another thread waits its turn, and only one
    // event loop at a time reads from the shared connection.
    static std::mutex one_at_a_time;
    const std::lock_guard lock(one_at_a_time);
    Display* dpy = dialog_display();
    if (!dpy) return;
    const int screen = DefaultScreen(dpy);
    XftFont* font = XftFontOpen(dpy, screen, FC_FAMILY, FcTypeString, "sans-serif", FC_PIXEL_SIZE, FcTypeDouble,
                                kFontPx, nullptr);
    if (!font) return;  // no face at all: the text is on standard error already
    const auto lines = wrap_text(text, kMaxTextW, [&](std::string_view s) {
        return static_cast<std::size_t>(text_width(dpy, font, s));
    });
    // Measured again because a word wider than kMaxTextW keeps its own line and must widen the
    // window. Wrapped text otherwise gives at most 16 + 32 + 12 + 420 + 16 = 496 pixels; the
    // minimum of 280 applies up to a text width of 204.
    int text_w = 0;
    for (const auto& l : lines) text_w = std::max(text_w, text_width(dpy, font, l));
    const int line_h = font->ascent + font->descent + 3;
    // The text area is never lower than the icon. One line of up to 32 pixels gives a window
    // height of 16 + 32 + 16 + 28 + 16 = 108.
    const int text_h = std::max(kIcon, static_cast<int>(lines.size()) * line_h);
    const int width = std::max(kPad + kIcon + kGap + text_w + kPad, 280);
    const int height = kPad + text_h + kPad + kButtonH + kPad;

    Visual* visual = DefaultVisual(dpy, screen);
    Colormap cmap = DefaultColormap(dpy, screen);
    Colours c;
    const std::pair<XftColor*, XRenderColor> wanted[] = {{&c.text, rgb(0x20, 0x20, 0x20)},
                                                         {&c.icon, rgb(0xc4, 0x2b, 0x1c)},
                                                         {&c.icon_mark, rgb(0xff, 0xff, 0xff)},
                                                         {&c.button_edge, rgb(0x80, 0x80, 0x80)}};
    for (const auto& [colour, value] : wanted) XftColorAllocValue(dpy, visual, cmap, &value, colour);
    XColor background{};
    background.red = background.green = background.blue = 0xf3 * 257;
    XAllocColor(dpy, cmap, &background);

    Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, static_cast<unsigned>(width),
                                     static_cast<unsigned>(height), 1, BlackPixel(dpy, screen), background.pixel);
    // Input first: a window found by its name already takes keys.
    XSelectInput(dpy, win, ExposureMask | ButtonPressMask | KeyPressMask);
    XStoreName(dpy, win, "Quillmark");
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    // The length is in bytes, without the terminating zero.
    XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>("Quillmark"), 9);
    const Atom dialog_type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    // Xlib reads format 32 data as an array of long, which is the size of an Atom in memory, so
    // the atom's address can be passed directly.
    XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dialog_type), 1);
    // With this protocol registered, the window manager asks for closing with a ClientMessage.
    // Without it, the manager may cut the connection, which later boxes also need.
    Atom wm_delete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(dpy, win, &wm_delete, 1);
    XSizeHints hints{};
    hints.flags = PMinSize | PMaxSize | PPosition;
    // Equal minimum and maximum ask for a fixed size, since the layout is computed once and not
    // adapted to a resize.
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    XSetWMNormalHints(dpy, win, &hints);
    // Centre on the screen and bring it to the front.
    XMoveWindow(dpy, win, (DisplayWidth(dpy, screen) - width) / 2, (DisplayHeight(dpy, screen) - height) / 2);
    XMapRaised(dpy, win);
    GC gc = XCreateGC(dpy, win, 0, nullptr);
    XftDraw* draw = XftDrawCreate(dpy, win, visual, cmap);
    const int bx = width - kPad - kButtonW, by = height - kPad - kButtonH;
    const int text_x = kPad + kIcon + kGap;
    // A single line sits level with the icon; more lines start at its top.
    const int text_y = kPad + (lines.size() == 1 ? (kIcon - line_h) / 2 : 0);
    // There is no time limit. XNextEvent also sends the buffered requests, which is how the window
    // gets mapped.
    for (bool done = false; !done;) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        switch (ev.type) {
            case Expose: {
                // A nonzero count means more Expose events follow; drawing waits for the last and
                // then repaints everything.
                if (ev.xexpose.count != 0) break;
                draw_icon(dpy, win, gc, c, kPad, kPad);
                for (std::size_t i = 0; i < lines.size(); ++i)
                    draw_text(draw, &c.text, font, text_x, text_y + static_cast<int>(i) * line_h + font->ascent,
                              lines[i]);
                // The graphics context is shared with draw_icon, which leaves it at a width of 3
                // and in the mark's colour.
                XSetLineAttributes(dpy, gc, 1, LineSolid, CapButt, JoinMiter);
                XSetForeground(dpy, gc, c.button_edge.pixel);
                XDrawRectangle(dpy, win, gc, bx, by, kButtonW, kButtonH);
                const int ok_w = text_width(dpy, font, "OK");
                // Centres the label in both directions, then goes down by the ascent to its
                // baseline. With ascent 13 and descent 4 that is (28 - 17) / 2 + 13 = 18 pixels
                // below the button's top.
                draw_text(draw, &c.text, font, bx + (kButtonW - ok_w) / 2,
                          by + (kButtonH - font->ascent - font->descent) / 2 + font->ascent, "OK");
                break;
            }
            case ButtonPress:
                // Acts on the press, with any pointer button. The far edges are included because
                // XDrawRectangle draws its outline at bx + kButtonW and by + kButtonH.
                done = ev.xbutton.x >= bx && ev.xbutton.x <= bx + kButtonW && ev.xbutton.y >= by &&
                       ev.xbutton.y <= by + kButtonH;
                break;
            case KeyPress: {
                // Index 0 gives the key's unshifted symbol, so held modifiers make no difference.
                KeySym k = XLookupKeysym(&ev.xkey, 0);
                done = k == XK_Return || k == XK_KP_Enter || k == XK_Escape || k == XK_space;
                break;
            }
            case ClientMessage:
                done = static_cast<Atom>(ev.xclient.data.l[0]) == wm_delete;
                break;
        }
    }
    XftDrawDestroy(draw);
    for (const auto& [colour, value] : wanted) XftColorFree(dpy, visual, cmap, colour);
    XftFontClose(dpy, font);
    XFreeGC(dpy, gc);
    XDestroyWindow(dpy, win);
    // The connection stays open, so without the flush the destroy request could sit in the buffer
    // and leave the window on screen.
    XFlush(dpy);
}

// Code points of a UTF-8 text: the width of a line in characters.
std::size_t code_points(std::string_view s) {
    // Counts each byte that is not a continuation byte (10xxxxxx): "á" is C3 A1 and counts as one.
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char ch) { return (ch & 0xC0) != 0x80; }));
}

}  // namespace

void attach_parent_console() { process::ensure_std_streams(); }

// Fills lines greedily, one paragraph at a time. With width 5, "aa bb cc" gives "aa bb" and "cc",
// as a line of exactly the width still fits. Blanks at the start of a paragraph are dropped, while
// a double blank between words on one line is kept.
std::vector<std::string> wrap_text(std::string_view text, std::size_t width, const Measure& measure) {
    const auto width_of = [&](std::string_view s) { return measure ? measure(s) : code_points(s); };
    std::vector<std::string> out;
    std::size_t start = 0;
    // Equality is allowed so that an empty text gives one empty line and "a\n" gives "a" and an
    // empty line.
    while (start <= text.size()) {
        auto nl = text.find('\n', start);
        std::string_view para = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        std::string line;
        std::size_t i = 0;
        while (i < para.size()) {
            auto sp = para.find(' ', i);
            std::string_view word = para.substr(i, sp == std::string_view::npos ? std::string_view::npos : sp - i);
            // The check for an empty line lets an overlong word in without pushing an empty line
            // before it.
            if (!line.empty() && width_of(line + ' ' + std::string(word)) > width) {
                out.push_back(std::move(line));
                line.clear();
            }
            if (!line.empty()) line += ' ';
            line += word;
            if (sp == std::string_view::npos) break;
            i = sp + 1;
        }
        out.push_back(std::move(line));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

void error_box(std::string_view text) {
    // Comes before the dialog because show_dialog returns silently when there is no display or
    // font.
    fmt::print(stderr, "quillmark: {}\n", text);
    std::fflush(stderr);
    if (process::env("QUILLMARK_NO_ERROR_DIALOG")) return;
    show_dialog(text);
}

}  // namespace qm::sysutil
