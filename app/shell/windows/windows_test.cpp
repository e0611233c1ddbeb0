// The window frame's openers on the headless backend: toast placement and eviction, Editor
// Window titles, sizes and reuse, pin zoom and size, and the Settings window opened at a page.
#include "app/shell/windows/windows.hpp"

#include "app/l10n/l10n.hpp"
#include "app/shell/windows/test_shell.hpp"

namespace qm::shell::test {
namespace {

class WindowsTest : public ShellFixture {
protected:
    std::unique_ptr<Shell> shell(config::Config config = {}) {
        ShellHandlers h;
        windows::install_window_handlers(h);
        return make(h, std::move(config));
    }
    static ToastContent capture_toast() { return ToastContent{ToastContent::CaptureResult{ItemId(1), Rgba::new_(4, 4), "t", "b", true}}; }
    static EditorRequest request(std::optional<std::string> name = std::nullopt, std::optional<ItemId> item = std::nullopt) {
        EditorRequest r;
        r.base = Rgba::new_(800, 600);
        r.doc.base_width = 800;
        r.doc.base_height = 600;
        r.name = std::move(name);
        r.editing = item;
        return r;
    }
    static std::vector<std::string> titles(Shell& s) {
        std::vector<std::string> out;
        for (const auto& w : s.editor_windows) out.push_back(w->title());
        return out;
    }
};

TEST_F(WindowsTest, ToastsStackFromTheCornerAndTheSeventhEvictsTheOldest) {
    auto s = shell();
    auto& ws = windows::window_set(*s);
    windows::show_toast(*s, capture_toast());
    windows::show_toast(*s, capture_toast());
    const auto& e = ws.toasts.entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ((std::array{e[0].toast->x, e[0].toast->y, e[0].toast->width, e[0].toast->height}),
              (std::array{1524, 894, 380, 130}));
    EXPECT_EQ((std::array{e[1].toast->x, e[1].toast->y}), (std::array{1524, 754}));
    EXPECT_TRUE(e[0].item_bound);
    EXPECT_TRUE(s->dirty);

    for (int i = 0; i < 4; ++i) windows::show_toast(*s, capture_toast());
    ASSERT_EQ(ws.toasts.size(), 6u);
    windows::notify_toast(*s, cmd::Notify{"Title", "Body", false});
    ASSERT_EQ(ws.toasts.size(), 6u);
    EXPECT_EQ(e.front().toast->number, 1u) << "the oldest went";
    EXPECT_EQ(e.back().toast->slot, 0u) << "the lowest free slot, below toasts still shown";
    EXPECT_FALSE(e.back().item_bound);
    EXPECT_EQ(ws.toast_counter, 7u);

    windows::forget_history_links(*s);
    EXPECT_EQ(ws.toasts.size(), 1u) << "only the notice stays when another library opens";
}

TEST_F(WindowsTest, EditorTitles) {
    using V = std::vector<std::string>;
    struct Case {
        std::optional<std::string> name;
        V open;
        std::string title;
    };
    const Case cases[] = {
        {std::nullopt, {}, "Quillmark Editor"},
        {std::string("  "), {}, "Quillmark Editor"},
        {std::string(" shot.png\u3000"), {}, "shot.png - Quillmark Editor"},
        {std::nullopt, {"Quillmark Editor"}, "Quillmark Editor (2)"},
        {std::nullopt, {"Quillmark Editor (2)"}, "Quillmark Editor"},
        {std::nullopt, {"Quillmark Editor", "Quillmark Editor (2)"}, "Quillmark Editor (3)"},
    };
    for (const auto& c : cases) EXPECT_EQ(windows::editor_title(c.name, c.open), c.title);
}

TEST_F(WindowsTest, EditorSize) {
    const PtF bars[2] = {{760, 46}, {280, 46}};
    struct Case {
        uint32_t iw, ih;
        int32_t ww, wh;
        float s;
        PtF size;
    };
    const Case cases[] = {
        {100, 100, 1920, 1040, 1.0f, {864, 420}},         // the least size: bars + 104, 420
        {1200, 700, 1920, 1040, 1.0f, {1232, 872}},       // the image with its margins
        {4000, 3000, 1920, 1040, 1.0f, {1728, 936}},      // 90 % of the work area
        {1200, 700, 3840, 2080, 2.0f, {864, 522}},        // logical pixels at scale 2
    };
    for (const auto& c : cases) {
        const PtF got = windows::editor_size(bars[0], bars[1], c.iw, c.ih, c.ww, c.wh, c.s);
        EXPECT_EQ(got.x, c.size.x) << c.iw;
        EXPECT_EQ(got.y, c.size.y) << c.iw;
    }
}

TEST_F(WindowsTest, EditorWindowsGetUniqueTitlesAndAnOpenItemIsRaised) {
    auto s = shell();
    windows::open_editor_window(*s, request());
    windows::open_editor_window(*s, request());
    EXPECT_EQ(titles(*s), (std::vector<std::string>{"Quillmark Editor", "Quillmark Editor (2)"}));
    s->editor_windows.erase(s->editor_windows.begin());
    windows::open_editor_window(*s, request());
    EXPECT_EQ(titles(*s), (std::vector<std::string>{"Quillmark Editor (2)", "Quillmark Editor"}));

    windows::open_editor_window(*s, request("a.png", 7));
    windows::open_editor_window(*s, request("a.png", 7));
    EXPECT_EQ(s->editor_windows.size(), 3u);
    EXPECT_EQ(side.raised, (std::vector<std::string>{"a.png - Quillmark Editor"}));
    EXPECT_EQ(s->editor_windows.back()->item(), std::optional<ItemId>(7));
    windows::forget_history_links(*s);
    EXPECT_EQ(s->editor_windows.back()->item(), std::nullopt);
}

TEST_F(WindowsTest, UnsavedOnlyForAnImageWithShapesAndNoItem) {
    auto s = shell();
    auto with_arrow = request();
    with_arrow.doc.push(annotate::ShapeKind::Arrow{}, {});
    windows::open_editor_window(*s, with_arrow);
    auto with_cursor = request();
    with_cursor.doc.push(annotate::ShapeKind::Cursor{}, {});
    windows::open_editor_window(*s, with_cursor);
    auto item = request(std::nullopt, 3);
    item.doc.push(annotate::ShapeKind::Arrow{}, {});
    windows::open_editor_window(*s, item);
    ASSERT_EQ(s->editor_windows.size(), 3u);
    EXPECT_TRUE(s->editor_windows[0]->unsaved());
    EXPECT_FALSE(s->editor_windows[1]->unsaved());
    EXPECT_FALSE(s->editor_windows[2]->unsaved());
}

TEST_F(WindowsTest, PinZoomAndSize) {
    config::Config without_toolbar;
    without_toolbar.pins.always_show_toolbar = false;
    auto s = shell(without_toolbar);
    auto& ws = windows::window_set(*s);
    windows::open_pin(*s, PinRequest{Rgba::new_(4000, 3000), "big", std::nullopt, std::nullopt});
    windows::open_pin(*s, PinRequest{Rgba::new_(200, 100), "small", std::nullopt, std::nullopt});
    ASSERT_EQ(ws.pins.size(), 2u);
    const Pin& big = *ws.pins.entries()[0].pin;
    EXPECT_NEAR(big.zoom, 0.3467f, 1e-4);
    EXPECT_EQ((std::array{big.rect.w, big.rect.h}), (std::array{1387, 1040}));
    const Pin& small = *ws.pins.entries()[1].pin;
    EXPECT_EQ(small.zoom, 1.0f);
    EXPECT_EQ((std::array{small.rect.x, small.rect.y, small.rect.w, small.rect.h}), (std::array{860, 470, 200, 100}));
    EXPECT_EQ(small.number, 1u) << "pins and toasts share the counter";
}

TEST_F(WindowsTest, SettingsOpenAtAPageAndRaisedWhenOpen) {
    auto s = shell();
    auto& ws = windows::window_set(*s);
    windows::open_settings(*s, std::nullopt);
    ASSERT_TRUE(ws.settings);
    EXPECT_EQ(ws.settings->page(), settings_ui::SettingsPage::General);
    EXPECT_TRUE(side.raised.empty());
    windows::open_settings(*s, SettingsPage::Hotkeys);
    EXPECT_EQ(ws.settings->page(), settings_ui::SettingsPage::Hotkeys);
    EXPECT_TRUE(ws.settings->search_text().empty());
    EXPECT_EQ(side.raised, (std::vector<std::string>{"Quillmark Settings"}));
}

TEST_F(WindowsTest, TourOpensOnceAndIsRaisedOnceShown) {
    auto s = shell();
    s->perform_action(cmd::OpenTour{});
    ASSERT_TRUE(s->tour);
    s->perform_action(cmd::OpenTour{});
    EXPECT_TRUE(side.raised.empty()) << "no native window yet";
    static_cast<windows::TourSlot&>(*s->tour).native.hwnd = NativeHandle(5);
    s->perform_action(cmd::OpenTour{});
    EXPECT_EQ(side.raised.size(), 1u);
}

}  // namespace
}  // namespace qm::shell::test
