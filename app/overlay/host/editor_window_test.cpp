#include "app/overlay/host/editor_window.hpp"

#include <gtest/gtest.h>

#include "core/annotate/render_test_util.hpp"

namespace qm::overlay::host {
namespace {

TEST(EditorWindow, LayoutTable) {
    const PtF tools{760, 46}, actions{280, 46};
    EXPECT_EQ(toolbar_band(1200, tools, actions), 72.f);   // one row
    EXPECT_EQ(toolbar_band(1000, tools, actions), 126.f);  // stacked
    struct Case {
        uint32_t cw, ch, iw, ih;
        float ppp, band, scale;
        PtF pos;
    } cases[] = {
        {1200, 800, 200, 100, 1, 72, 1, {500, 364}},        // Wa 1168, Ha 628
        {1200, 800, 2336, 628, 1, 72, 0.5f, {16, 100 + 157}},  // fitted by width: 1168 x 314
        {1200, 800, 0, 0, 1, 72, 1, {600, 414}},            // a zero side counts as 1
        {2400, 1600, 200, 100, 2, 72, 1, {1100, 778}},     // ppp 2: margins and band in pixels
    };
    for (const Case& c : cases) {
        const EditorLayout l = editor_layout(c.cw, c.ch, c.ppp, c.band, c.iw, c.ih);
        EXPECT_FLOAT_EQ(l.scale, c.scale) << c.cw << "x" << c.ch << " " << c.iw;
        EXPECT_EQ(l.image_pos, c.pos) << c.cw << "x" << c.ch << " " << c.iw;
    }
}

TEST(EditorWindow, TheShellNeverHearsCancelled) {
    BasicShell shell(std::make_shared<const fonts::Fonts>(annotate::test::pinned_fonts()));
    EditorShell editor(shell);
    editor.push(cmd::Cancelled{});
    editor.push(cmd::OpenEditor{});
    ASSERT_EQ(shell.outbox.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<cmd::OpenEditor>(shell.outbox[0]));
}

}  // namespace
}  // namespace qm::overlay::host
