// `qmtool toast` on an Xvfb with openbox while busy loops share its processor: the toast's place
// on the screen read pixel by pixel from the moment its window is mapped until its slide-in has
// ended, without a compositing manager and with one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/testing/testing.hpp"
#include "platform/capture/screen.hpp"
#include "platform/capture/windows_enum.hpp"
#include "platform/process/process.hpp"
#include "platform/testing/window_manager.hpp"
#include "platform/testing/xvfb.hpp"
#include "platform/x11/x11.hpp"

namespace qm {
namespace {

using namespace std::chrono_literals;
using Pixel = Rgba::Pixel;

// The desktop's colour, #3060a0.
constexpr Pixel kDesktop{0x30, 0x60, 0xa0, 255};

int distance(const Pixel& a, const Pixel& b) {
    int d = 0;
    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(a[c]) - int(b[c])));
    return d;
}

// The X window of the first window named "QuillMark.Toast.*", mapped or not; 0 while none is.
uint64_t toast_window() {
    std::string out;
    out = testing::xdotool_search({"--name", "^QuillMark.Toast"});
    return out.empty() ? 0 : std::strtoull(out.c_str(), nullptr, 10);
}

// Busy loops on processor `cpu`, each ending by itself after two minutes should the test die.
std::vector<process::Child> busy_loops(int cpu, int count) {
    std::vector<process::Child> loops;
    for (int i = 0; i < count; ++i) {
        process::SpawnOptions o;
        o.program = "/usr/bin/taskset";
        o.args = {"-c", std::to_string(cpu), "sh", "-c",
                  "end=$(($(date +%s) + 120)); while [ \"$(date +%s)\" -lt \"$end\" ]; do :; done"};
        if (auto c = process::spawn(o)) loops.push_back(std::move(*c));
    }
    return loops;
}

// What the screen showed at a point of the toast's card, from its window's map until its
// slide-in ended, and the card's colour at rest.
struct Samples {
    std::vector<Pixel> seen;
    Pixel rest{};
};

// Shows a notice with `qmtool toast` on processor `cpu` and reads the point 200 pixels in from
// the toast's left edge and 80 below its top at rest, which its window covers throughout the
// slide-in (it rises by 10 pixels into place).
std::optional<Samples> watch_toast(const qm::testing::TempDir& dir, int cpu) {
    // The notice stays a minute: on a slow machine its slide-in and the samples after it take
    // longer than the usual few seconds it is shown.
    std::filesystem::create_directories(dir.path() / "Quillmark");
    qm::testing::write_file(dir.path() / "Quillmark" / "config.toml", "[general]\ntoast_seconds = 60\n");
    process::SpawnOptions o;
    o.program = "/usr/bin/taskset";
    o.args = {"-c", std::to_string(cpu), (qm::testing::bin_dir() / "qmtool").string(), "toast", "notice", "--title",
              "Saved", "--body", "A body text"};
    o.env = {{"MESA_SHADER_CACHE_DISABLE", "true"}, {"APPDATA", dir.path().string()}, {"HOME", dir.path().string()}};
    o.stdout_path = dir.path() / "out.txt";
    o.stderr_path = dir.path() / "err.txt";
    auto child = process::spawn(o);
    if (!child) {
        ADD_FAILURE() << child.error().to_string();
        return std::nullopt;
    }
    uint64_t win = 0;
    if (!qm::testing::wait_for([&] { return (win = toast_window()) != 0; }, 60s)) {
        ADD_FAILURE() << "no toast window";
        return std::nullopt;
    }
    // Read as fast as the server answers from the moment of the map.
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (!window_util::is_viewable(win))
        if (std::chrono::steady_clock::now() > limit) {
            ADD_FAILURE() << "the toast's window was never mapped";
            return std::nullopt;
        }
    const auto start = window_util::window_rect(win);
    if (!start) {
        ADD_FAILURE() << "the toast's window has no place";
        return std::nullopt;
    }
    const int32_t x = start->x + 200, y = start->y - 10 + 80;
    Samples s;
    int still = 0;
    while (still < 20 && std::chrono::steady_clock::now() < limit) {
        const auto r = window_util::window_rect(win);
        auto g = capture::grab_gdi({x, y, 1, 1});
        if (!r || !g) {
            ADD_FAILURE() << "the toast's window or the screen cannot be read";
            return std::nullopt;
        }
        s.seen.push_back(g->pixel(0, 0));
        // In place: the slide-in has ended.
        if (r->y == start->y - 10) ++still;
    }
    s.rest = s.seen.back();
    return s;
}

// A notice on a desktop of the colour #3060a0 with openbox, and a compositing manager when
// `composited`, shown while busy loops share qmtool's processor; what the toast's point showed.
// Each call has an X server of its own: the connections to it go with it.
std::optional<Samples> toast_on_a_busy_desktop(bool composited) {
    std::optional<Samples> s;
    {
        testing::Xvfb xvfb{1280, 800};
        testing::WindowManager wm;
        testing::run_command({"xsetroot", "-solid", "#3060a0"});
        std::optional<testing::Compositor> compositor;
        if (composited) compositor.emplace();
        qm::testing::TempDir dir;
        const int cpu = int(sysconf(_SC_NPROCESSORS_ONLN)) - 1;
        auto loops = busy_loops(cpu, 4);
        s = watch_toast(dir, cpu);
        if (!s) ADD_FAILURE() << qm::testing::read_file(dir.path() / "err.txt");
        else if (distance(s->rest, kDesktop) <= 30) ADD_FAILURE() << "the point is not on the toast";
    }
    capture::release_connections();
    x11::close_shared_display();
    return s;
}

// Without a compositing manager nothing blends a window with what lies below it: the toast is on
// screen at its own colours from its first frame, never darkened towards black by the fade.
TEST(ToastDisplay, WithoutACompositorTheFirstFrameOnScreenIsTheToastAsItStays) {
    const auto s = toast_on_a_busy_desktop(false);
    ASSERT_TRUE(s);
    for (std::size_t i = 0; i < s->seen.size(); ++i) {
        const Pixel& p = s->seen[i];
        ASSERT_LE(distance(p, s->rest), 2) << "sample " << i << " of " << s->seen.size() << ": " << int(p[0]) << ","
                                           << int(p[1]) << "," << int(p[2]) << " where the toast is " << int(s->rest[0])
                                           << "," << int(s->rest[1]) << "," << int(s->rest[2]);
    }
}

// With a compositing manager the toast fades in over the desktop: every colour on the way lies
// between the desktop's and the toast's, none darker than both.
TEST(ToastDisplay, WithACompositorTheToastFadesInOverTheDesktop) {
    const auto s = toast_on_a_busy_desktop(true);
    ASSERT_TRUE(s);
    bool blended = false;
    for (std::size_t i = 0; i < s->seen.size(); ++i) {
        const Pixel& p = s->seen[i];
        for (int c = 0; c < 3; ++c)
            ASSERT_GE(int(p[c]) + 2, std::min(int(kDesktop[c]), int(s->rest[c])))
                << "sample " << i << " channel " << c << " is darker than the desktop and the toast";
        blended |= distance(p, s->rest) > 4 && distance(p, kDesktop) > 4;
    }
    EXPECT_TRUE(blended) << "no frame between the desktop and the toast in " << s->seen.size() << " samples";
}

}  // namespace
}  // namespace qm
