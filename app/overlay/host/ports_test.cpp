// The host's ports on the headless GUI backend: the session's cursor icons become the pass's
// pointer shape.
#include <gtest/gtest.h>

#include "app/gui/headless_backend.hpp"
#include "app/gui/viewport.hpp"
#include "app/gui/test_nodes.hpp"
#include "app/overlay/host/input_map.hpp"
#include "app/overlay/host/overlay_window.hpp"

namespace qm::overlay::host {
namespace {

// Keeps the pointer shape of the last pass.
struct CursorProbe : gui::Plugin {
    std::string_view debug_name() const override { return "cursor probe"; }
    void output_hook(gui::Context&, gui::PassOutput& out) override {
        cursor = out.cursor;
        text_input = out.text_input;
    }
    gui::CursorIcon cursor = gui::CursorIcon::Hidden;
    std::optional<gui::TextInputArea> text_input;
};

struct Passes : gui::test::Desk {
    Passes() { ctx.add_plugin(probe); }

    // One pass of the overlay's viewport running `fn`; returns the pass's pointer shape.
    gui::CursorIcon pass(const std::function<void()>& fn) {
        now += 1.0 / 30;
        ctx.begin_frame();
        gui::ViewportDesc d;
        d.title = "overlay";
        d.inner_size = {320, 200};
        ctx.show_viewport_immediate(gui::make_id("overlay"), d, [&](gui::Context& c) {
            ports.attach(c);
            fn();
        });
        ctx.end_frame();
        return probe->cursor;
    }

    HostPorts ports;
    std::shared_ptr<CursorProbe> probe = std::make_shared<CursorProbe>();
};

TEST(HostPorts, SessionCursorIconsBecomeThePassPointerShape) {
    using S = CursorIcon;
    using G = gui::CursorIcon;
    const std::pair<S, G> cases[] = {
        {S::Default, G::Default},       {S::Crosshair, G::Crosshair},   {S::Text, G::Text},
        {S::ResizeNwSe, G::ResizeNwSe}, {S::ResizeVertical, G::ResizeVertical},
        {S::ResizeNeSw, G::ResizeNeSw}, {S::ResizeHorizontal, G::ResizeHorizontal},
        {S::Move, G::Move},             {S::Grab, G::Grab},             {S::Grabbing, G::Grabbing},
    };
    Passes p;
    for (const auto& [session, gui] : cases) {
        EXPECT_EQ(gui_cursor(session), gui) << int(session);
        EXPECT_EQ(p.pass([&] { p.ports.set_cursor_icon(S::Crosshair); p.ports.set_cursor_icon(session); }), gui)
            << int(session);
    }
    // The shape lasts one pass: a pass without a call is back to the default.
    EXPECT_EQ(p.pass([&] { p.ports.set_cursor_icon(S::Crosshair); }), G::Crosshair);
    EXPECT_EQ(p.pass([] {}), G::Default);
}

// The caret the session hands over is the pass's text input, which the window gives its input
// method; a pass without one hands over none.
TEST(HostPorts, TheSessionsCaretIsThePassTextInput) {
    Passes p;
    p.pass([&] { p.ports.text_input_area(RectF{40, 30, 0, 25}, RectF{40, 30, 120, 25}); });
    ASSERT_TRUE(p.probe->text_input);
    EXPECT_EQ(p.probe->text_input->caret, (RectF{40, 30, 0, 25}));
    EXPECT_EQ(p.probe->text_input->area, (RectF{40, 30, 120, 25}));
    p.pass([] {});
    EXPECT_FALSE(p.probe->text_input);
}

TEST(HostPorts, ElementCallsGoToTheElementWorker) {
    HostPorts ports;
    int spawns = 0;
    ports.elements = elements::ElementWorker([&]() -> Result<uia::UiaWorker> {
        ++spawns;
        return Error("no accessibility bus");
    });
    const Status st = ports.start_element_worker();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().to_string(), "no accessibility bus");
    EXPECT_EQ(spawns, 1);
    ports.request_elements(1, 10, 10);  // no worker: nothing asked, nothing answered
    EXPECT_EQ(ports.latest_elements(), std::nullopt);
}

}  // namespace
}  // namespace qm::overlay::host
