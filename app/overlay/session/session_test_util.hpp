// Helpers of the session tests: a session on fakes over a synthetic desktop, and frames of
// pointer and key input.
#pragma once

#include <memory>
#include <vector>

#include "app/overlay/session/fake_ports.hpp"
#include "app/overlay/session/overlay.hpp"
#include "core/annotate/render_test_util.hpp"

namespace qm::overlay::test {

// Loaded once, on the first call, and shared from then on. A failed load aborts at once, so no
// test goes on to measure text without the pinned fonts.
inline std::shared_ptr<const fonts::Fonts> shared_fonts() {
    static const std::shared_ptr<const fonts::Fonts> f = [] {
        auto r = fonts::Fonts::load_from(fonts::FontPlaces{annotate::test::pinned_font_dir(), false});
        if (!r) std::abort();
        return std::make_shared<const fonts::Fonts>(std::move(r).value());
    }();
    return f;
}

// A desktop picture whose pixels tell where they are.
inline Rgba gradient(uint32_t w, uint32_t h) {
    Rgba img = Rgba::new_(w, h);
    // The casts wrap at 256, so a pixel tells its place only within a 256 x 256 tile: (300, 5)
    // gives red 44, green 5 and blue 41, the same as (44, 5).
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) img.set_pixel(x, y, {uint8_t(x), uint8_t(y), uint8_t(x ^ y), 255});
    return img;
}

// ov is built on shell and ports and declared after them, so it is destroyed first. The factories
// put the session on the heap, which keeps both at one address while the owning pointer moves.
struct Session {
    BasicShell shell{shared_fonts()};
    FakePorts ports;
    std::unique_ptr<Overlay> ov;

    Overlay& operator*() { return *ov; }
    Overlay* operator->() { return ov.get(); }

    // A capture over a w x h desktop at (dx, dy), one primary monitor covering it, with the given
    // windows (top of the z-order first).
    static std::unique_ptr<Session> capture(uint32_t w = 800, uint32_t h = 600, int32_t dx = 0, int32_t dy = 0,
                                            config::Config cfg = {}, std::vector<ZOrderEntry> zorder = {}) {
        auto s = std::make_unique<Session>();
        // The config goes into the shell before the Overlay is constructed, so that its
        // constructor can already see it.
        s->shell.cfg = std::move(cfg);
        OverlayStart st;
        st.grab.image = gradient(w, h);
        st.grab.rect = PxRect{dx, dy, int32_t(w), int32_t(h)};
        st.zorder = std::move(zorder);
        // Reads st.grab.rect, so it has to come before st is moved into the Overlay.
        s->ports.monitor_list = {MonitorInfo{st.grab.rect, 1.0f, true}};
        s->ov = std::make_unique<Overlay>(std::move(st), s->shell, s->ports);
        return s;
    }
    // A capture whose frozen screens carry the mouse cursor (16 x 16) at (cx, cy).
    static std::unique_ptr<Session> capture_with_cursor(uint32_t w, uint32_t h, int32_t cx, int32_t cy) {
        auto s = std::make_unique<Session>();
        OverlayStart st;
        st.grab.image = gradient(w, h);
        st.grab.rect = PxRect{0, 0, int32_t(w), int32_t(h)};
        st.grab.cursor = CursorShot{Rgba::new_(16, 16), cx, cy};
        s->ov = std::make_unique<Overlay>(std::move(st), s->shell, s->ports);
        return s;
    }
    static std::unique_ptr<Session> purpose(uint8_t mode, uint32_t w = 800, uint32_t h = 600, int32_t dx = 0) {
        auto s = std::make_unique<Session>();
        OverlayStart st;
        st.kind = OverlayStart::Purpose{mode};
        st.grab.image = gradient(w, h);
        st.grab.rect = PxRect{dx, 0, int32_t(w), int32_t(h)};
        s->ports.monitor_list = {MonitorInfo{st.grab.rect, 1.0f, true}};
        s->ov = std::make_unique<Overlay>(std::move(st), s->shell, s->ports);
        return s;
    }
    // An edit of a w x h image on a 1920 x 1080 desktop.
    static std::unique_ptr<Session> edit(uint32_t w = 400, uint32_t h = 300, std::optional<ItemId> editing = std::nullopt,
                                         Doc doc = {}, config::Config cfg = {}) {
        auto s = std::make_unique<Session>();
        s->shell.cfg = std::move(cfg);
        OverlayStart st;
        OverlayStart::Edit e;
        e.editing = editing;
        e.base = gradient(w, h);
        e.doc = std::move(doc);
        st.kind = std::move(e);
        // The picture under edit is e.base. The grab holds a single pixel although its rectangle
        // spans the desktop, so a test in this mode has no desktop picture to compare with.
        st.grab.image = Rgba::new_(1, 1);
        st.grab.rect = PxRect{0, 0, 1920, 1080};
        st.grab.mouse[0] = 960;
        st.grab.mouse[1] = 540;
        s->ports.monitor_list = {MonitorInfo{st.grab.rect, 1.0f, true}};
        s->ov = std::make_unique<Overlay>(std::move(st), s->shell, s->ports);
        return s;
    }

    // ---- Frames (pointer positions in points; ppp 1) ----
    bool frame(FrameInput in, std::optional<PtF> at = std::nullopt) {
        // The position is remembered, so key() and type(), which give none, act where the pointer
        // last was. Whatever pointer and ppp the caller put into `in` are overwritten.
        if (at) pointer = *at;
        in.pointer = pointer;
        in.ppp = 1;
        return ov->update(in);
    }
    void press(float x, float y, Mods m = {}, uint8_t clicks = 1) {
        FrameInput f;
        f.mods = m;
        f.primary_down = true;
        f.events.push_back(FrameEvent::button_event(Button::Primary, true, clicks, m));
        frame(std::move(f), PtF{x, y});
    }
    // The button counts as held unless `down` is false, so a plain hover has to pass false.
    void move(float x, float y, Mods m = {}, bool down = true) {
        FrameInput f;
        f.mods = m;
        f.primary_down = down;
        frame(std::move(f), PtF{x, y});
    }
    void release(float x, float y, Mods m = {}, uint8_t clicks = 1) {
        FrameInput f;
        f.mods = m;
        f.events.push_back(FrameEvent::button_event(Button::Primary, false, clicks, m));
        frame(std::move(f), PtF{x, y});
    }
    void drag(float x1, float y1, float x2, float y2, Mods m = {}) {
        press(x1, y1, m);
        // From (0, 0) to (100, 40) the moves land on (25, 10), (50, 20), (75, 30) and (100, 40).
        // The last one already stands at the end point, so the release brings no further motion.
        for (int i = 1; i <= 4; ++i) move(x1 + (x2 - x1) * float(i) / 4, y1 + (y2 - y1) * float(i) / 4, m);
        release(x2, y2, m);
    }
    void click(float x, float y, Mods m = {}) {
        press(x, y, m);
        release(x, y, m);
    }
    void key(Key k, Mods m = {}) {
        FrameInput f;
        f.mods = m;
        f.events.push_back(FrameEvent::key_press(k, m));
        // With Ctrl alone held, C and X also deliver the clipboard event in the same frame, after
        // the key press; with Shift or Alt added only the key press arrives.
        if (m.ctrl && !m.shift && !m.alt && k == Key::C) f.events.push_back(FrameEvent::of(FrameEvent::Kind::Copy));
        if (m.ctrl && !m.shift && !m.alt && k == Key::X) f.events.push_back(FrameEvent::of(FrameEvent::Kind::Cut));
        frame(std::move(f));
    }
    void type(std::string text) {
        FrameInput f;
        f.events.push_back(FrameEvent::typed(std::move(text)));
        frame(std::move(f));
    }

    template <class C>
    std::vector<const C*> pushed() const {
        // The pointers lead into shell.outbox and keep its order. Use them before a further frame
        // or a change to the outbox, which may move or drop its entries.
        std::vector<const C*> out;
        for (const auto& c : shell.outbox)
            if (const auto* p = std::get_if<C>(&c)) out.push_back(p);
        return out;
    }

    PtF pointer{0, 0};
};

inline Style red(float width = 4) { return Style{{255, 0, 0, 255}, width, std::nullopt, true}; }

}  // namespace qm::overlay::test
