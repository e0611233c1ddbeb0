// Accessibility reading against a real GTK window: an X server, a private session bus on which
// the accessibility bus starts on demand, and a small GTK program in another process.
#include <gtest/gtest.h>

#include <thread>

#include "core/testing/testing.hpp"
#include "platform/capture/windows_enum.hpp"
#include "platform/session/test_bus.hpp"
#include "platform/testing/gtk_window.hpp"
#include "platform/testing/xvfb.hpp"
#include "platform/uia/uia.hpp"
#include "platform/x11/x11.hpp"

namespace qm::uia {
namespace {
using namespace std::chrono_literals;

// A window with a button labelled on two lines, a password entry and a text view with three paragraphs. It prints
// "ready XID" once shown, and moves the keyboard focus on the commands "entry" and "text".
const std::string kGtkWindow = testing::GtkWindow::program("Probe\twindow", 50, 40, 300, 200, R"(
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
button = Gtk.Button(label="Press\nme")
box.pack_start(button, False, False, 0)
entry = Gtk.Entry()
entry.set_visibility(False)
box.pack_start(entry, False, False, 0)
view = Gtk.TextView()
buf = view.get_buffer()
buf.set_text("First paragraph here.\nSecond one.\nThird.")
buf.select_range(buf.get_iter_at_offset(25), buf.get_iter_at_offset(28))
box.pack_start(view, True, True, 0)
w.add(box)
def command(source, cond):
    line = sys.stdin.readline().strip()
    if not line:
        Gtk.main_quit()
        return False
    w.get_window().focus(0)
    (entry if line == "entry" else view).grab_focus()
    return True
GLib.io_add_watch(sys.stdin, GLib.IO_IN, command)
)");

class UiaDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        testing::write_file(dir / "window.py", kGtkWindow);
        window = std::make_unique<testing::GtkWindow>(dir / "window.py");
    }
    void TearDown() override {
        window.reset();
        x11::close_shared_display();
    }
    testing::Xvfb xvfb{640, 480};
    testing::PrivateBus bus;
    testing::ScopedEnv session{"DBUS_SESSION_BUS_ADDRESS", bus.address};
    testing::ScopedEnv no_a11y{"AT_SPI_BUS_ADDRESS", std::nullopt};
    testing::TempDir dir;
    std::unique_ptr<testing::GtkWindow> window;
};

TEST_F(UiaDisplay, ElementChainUnderAButtonSelectedTextAndPasswordFocus) {
    const auto info = windows_enum::window_info(window->xid);
    ASSERT_TRUE(info);
    auto worker = spawn_worker();
    ASSERT_TRUE(worker.ok()) << worker.error().to_string();
    const int32_t x = info->rect.x + 20, y = info->rect.y + 10;
    worker->request(window->xid, x, y);
    std::optional<UiaSnapshot> snap;
    for (int i = 0; i < 500 && !(snap = worker->latest()); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(snap);
    ASSERT_FALSE(snap->labels.empty());
    // Element names and window titles with line breaks or tabs come on one line.
    EXPECT_EQ(snap->labels.front(), (UiaLabel{"Press me", "Button"}));
    EXPECT_EQ(info->title, "Probe window");
    const PxRect& button = snap->rects.front();
    EXPECT_TRUE(button.x <= x && x < button.right() && button.y <= y && y < button.bottom());
    EXPECT_EQ(snap->rects.back().w, info->rect.w);

    // The text view's selection ("one") and, widened, its whole second paragraph.
    auto sel = selected_text(window->xid, false);
    ASSERT_TRUE(sel.ok()) << sel.error().to_string();
    ASSERT_TRUE(sel->has_value());
    ASSERT_EQ((*sel)->rects.size(), 1u);
    auto para = selected_text(window->xid, true);
    ASSERT_TRUE(para.ok() && para->has_value());
    ASSERT_FALSE((*para)->rects.empty());
    EXPECT_GT((*para)->rects[0].w, (*sel)->rects[0].w);
    EXPECT_EQ((*para)->rects[0].y, (*sel)->rects[0].y);

    auto watch = input::spawn_password_focus_watch();
    ASSERT_TRUE(watch.ok());
    auto wait_for = [&](bool want) {
        // The bus answers in its own time: on a busy machine that can take many seconds.
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < end) {
            if (watch->focused->load() == want) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    window->send("entry");
    EXPECT_TRUE(wait_for(true)) << "the hidden entry is a password field";
    window->send("text");
    EXPECT_TRUE(wait_for(false)) << "a plain text view is no password field";
    window->send("entry");
    EXPECT_TRUE(wait_for(true));
}

}  // namespace
}  // namespace qm::uia
