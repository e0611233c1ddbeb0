// Window capture under a window manager and the frame around text selected in a GTK window read
// over the accessibility bus.
#include <gtest/gtest.h>

#include "app/workers/jobs.hpp"
#include "core/testing/testing.hpp"
#include "platform/capture/monitors.hpp"
#include "platform/capture/windows_enum.hpp"
#include "platform/session/test_bus.hpp"
#include "platform/testing/gtk_window.hpp"
#include "platform/testing/window_manager.hpp"
#include "platform/testing/xvfb.hpp"
#include "platform/uia/uia.hpp"
#include "platform/x11/x11.hpp"

namespace qm::workers {
namespace {

// A window with a text view whose second line holds the selection.
const std::string kGtkWindow = testing::GtkWindow::program("Selection window", 60, 50, 320, 200, R"(
view = Gtk.TextView()
buf = view.get_buffer()
buf.set_text("First paragraph here.\nSecond one.\nThird.")
buf.select_range(buf.get_iter_at_offset(25), buf.get_iter_at_offset(28))
w.add(view)
)");

// Gives each test its own X server, window manager and message bus with one GTK window on them.
// Jobs are called directly on the test's thread and their messages read back from `rx`.
class CaptureJobs : public ::testing::Test {
protected:
    void SetUp() override {
        testing::write_file(dir / "window.py", kGtkWindow);
        // The script must be on disk before the window is started from it.
        window = std::make_unique<testing::GtkWindow>(dir / "window.py");
        auto [tx, rx] = channel<WorkerMsg>();
        ctx.tx = std::move(tx);
        // The structured binding above hides the member of the same name, hence `this->`.
        this->rx = std::move(rx);
    }
    void TearDown() override {
        // Runs before the members are destroyed, so the window and the shared X connection close
        // while their server is still up.
        window.reset();
        x11::close_shared_display();
    }
    WorkerMsg next() {
        WorkerMsg m;
        // Does not wait: the job has returned by now, so its message must already be in the
        // channel.
        EXPECT_EQ(rx.try_recv(m), RecvStatus::Value);
        return m;
    }
    // The order of these members matters. They are built from top to bottom and destroyed in
    // reverse, so the X server comes before the window manager and outlives it.
    testing::Xvfb xvfb{640, 480};
    testing::WindowManager wm;
    testing::PrivateBus bus;
    // Reads `bus.address`, so it has to stay below `bus`.
    testing::ScopedEnv session{"DBUS_SESSION_BUS_ADDRESS", bus.address};
    testing::ScopedEnv no_a11y{"AT_SPI_BUS_ADDRESS", std::nullopt};
    testing::TempDir dir;
    std::unique_ptr<testing::GtkWindow> window;
    WorkerContext ctx;
    Receiver<WorkerMsg> rx;
};

TEST_F(CaptureJobs, WindowCaptureCarriesTheFrozenScreensBack) {
    auto info = windows_enum::window_info(window->xid);
    ASSERT_TRUE(info);
    auto frozen = std::make_shared<FrozenScreens>();
    window_capture({*info, frozen}, ctx.clone());
    auto m = next();
    const auto& got = m.as<WorkerMsg::WindowCaptured>();
    // Compares the pointers: the very same object must come back, not a copy.
    EXPECT_EQ(got.overlay_inputs, frozen);
    // The streamed `std::get` is evaluated only on failure, when the variant holds the error text.
    ASSERT_TRUE(std::holds_alternative<Rgba>(got.image)) << std::get<std::string>(got.image);
    const Rgba& image = std::get<Rgba>(got.image);
    EXPECT_EQ(image.width(), uint32_t(info->rect.w));
    EXPECT_EQ(image.height(), uint32_t(info->rect.h));
    EXPECT_EQ(got.source.window_title, "Selection window");
    EXPECT_EQ(got.source.scale, std::optional<float>(1.0f));
    // Rounded corners: the top-left pixel is cut away, the centre is not.
    EXPECT_LT(image.pixel(0, 0)[3], 255);
    EXPECT_EQ(image.pixel(image.width() / 2, image.height() / 2)[3], 255);
}

TEST_F(CaptureJobs, SelectedTextGivesThePaddedRectangle) {
    // The selection is read directly first, because its position depends on the fonts and the
    // theme and cannot be written as fixed numbers.
    auto sel = uia::selected_text(window->xid, false);
    ASSERT_TRUE(sel.ok() && sel->has_value()) << (sel.ok() ? "no selection" : sel.error().to_string());
    // Offsets 25 to 28 are the "ond" of "Second", as the first line takes 22 characters with its
    // newline. The selection stays within one line, so its first rectangle is enough to work out
    // the frame.
    const PxRect s = (*sel)->rects.at(0);
    selected_text({window->xid, false}, ctx.clone());
    auto m = next();
    const auto& result = m.as<WorkerMsg::SelectedText>().result;
    ASSERT_TRUE(std::holds_alternative<std::optional<PxRect>>(result)) << std::get<std::string>(result);
    const auto& frame = std::get<std::optional<PxRect>>(result);
    ASSERT_TRUE(frame);
    // At scale 1 the padding is 6 on each side: the origin moves by 6 and the size grows by 12.
    EXPECT_EQ(*frame, (PxRect{s.x - 6, s.y - 6, s.w + 12, s.h + 12}));
}

TEST(SelectionPadding, FollowsTheMonitorScale) {
    const std::pair<std::optional<float>, int32_t> cases[] = {
        {1.0f, 6}, {1.5f, 9}, {1.25f, 8}, {std::nullopt, 6}, {0.0f, 6}, {-1.0f, 6}};
    for (const auto& [scale, padding] : cases) EXPECT_EQ(selection_padding(scale), padding);
}

}  // namespace
}  // namespace qm::workers
