// The error dialog, drawn with plain Xlib so it works when the GUI toolkit could not start.
#include "platform/sysutil/sysutil.hpp"

#include <algorithm>
#include <cstdio>
#include <fmt/core.h>

#include "platform/process/process.hpp"

// Xlib last: it defines macros (Status, Bool) that clash with names of ours.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace qm::sysutil {
namespace {

constexpr int kPad = 16, kLineHeight = 18, kButtonW = 80, kButtonH = 28;

void show_dialog(std::string_view text) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return;
    const auto lines = wrap_text(text, 64);
    XFontStruct* font = XLoadQueryFont(dpy, "fixed");
    int text_w = 0;
    for (const auto& l : lines)
        text_w = std::max(text_w, font ? XTextWidth(font, l.c_str(), static_cast<int>(l.size()))
                                       : static_cast<int>(l.size()) * 7);
    const int width = std::max(text_w + 2 * kPad, 240);
    const int height = kPad + static_cast<int>(lines.size()) * kLineHeight + kPad + kButtonH + kPad;
    const int screen = DefaultScreen(dpy);
    Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, static_cast<unsigned>(width),
                                     static_cast<unsigned>(height), 1, BlackPixel(dpy, screen),
                                     WhitePixel(dpy, screen));
    XStoreName(dpy, win, "Quillmark");
    Atom wm_delete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(dpy, win, &wm_delete, 1);
    XSizeHints hints{};
    hints.flags = PMinSize | PMaxSize | PPosition;
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    XSetWMNormalHints(dpy, win, &hints);
    XSelectInput(dpy, win, ExposureMask | ButtonPressMask | KeyPressMask);
    // Centre on the screen and bring it to the front.
    XMoveWindow(dpy, win, (DisplayWidth(dpy, screen) - width) / 2, (DisplayHeight(dpy, screen) - height) / 2);
    XMapRaised(dpy, win);
    GC gc = XCreateGC(dpy, win, 0, nullptr);
    if (font) XSetFont(dpy, gc, font->fid);
    const int bx = width - kPad - kButtonW, by = height - kPad - kButtonH;
    for (bool done = false; !done;) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        switch (ev.type) {
            case Expose: {
                XSetForeground(dpy, gc, BlackPixel(dpy, screen));
                for (std::size_t i = 0; i < lines.size(); ++i)
                    XDrawString(dpy, win, gc, kPad, kPad + 13 + static_cast<int>(i) * kLineHeight, lines[i].c_str(),
                                static_cast<int>(lines[i].size()));
                XDrawRectangle(dpy, win, gc, bx, by, kButtonW, kButtonH);
                XDrawString(dpy, win, gc, bx + kButtonW / 2 - 7, by + kButtonH / 2 + 4, "OK", 2);
                break;
            }
            case ButtonPress:
                done = ev.xbutton.x >= bx && ev.xbutton.x <= bx + kButtonW && ev.xbutton.y >= by &&
                       ev.xbutton.y <= by + kButtonH;
                break;
            case KeyPress: {
                KeySym k = XLookupKeysym(&ev.xkey, 0);
                done = k == XK_Return || k == XK_KP_Enter || k == XK_Escape || k == XK_space;
                break;
            }
            case ClientMessage:
                done = static_cast<Atom>(ev.xclient.data.l[0]) == wm_delete;
                break;
        }
    }
    XFreeGC(dpy, gc);
    if (font) XFreeFont(dpy, font);
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
}

}  // namespace

void attach_parent_console() { process::ensure_std_streams(); }

std::vector<std::string> wrap_text(std::string_view text, std::size_t width) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto nl = text.find('\n', start);
        std::string_view para = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        std::string line;
        std::size_t i = 0;
        while (i < para.size()) {
            auto sp = para.find(' ', i);
            std::string_view word = para.substr(i, sp == std::string_view::npos ? std::string_view::npos : sp - i);
            if (!line.empty() && line.size() + 1 + word.size() > width) {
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
    fmt::print(stderr, "quillmark: {}\n", text);
    std::fflush(stderr);
    if (process::env("QUILLMARK_NO_ERROR_DIALOG")) return;
    show_dialog(text);
}

}  // namespace qm::sysutil
