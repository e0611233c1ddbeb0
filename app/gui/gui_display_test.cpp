// The GUI layer on a private X server: viewports drawn side by side, clicks from xdotool reaching
// the right window, a passthrough viewport, the X11 attributes read back with xprop, and the
// loop's sleeping and waking.
#include <gtest/gtest.h>

#include <csignal>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "app/gui/gui_display_testing.hpp"
#include "app/gui/loop.hpp"
#include "core/alloc_testing/alloc_count.hpp"
#include "core/base/thread.hpp"
#include "core/fonts/fonts.hpp"
#include "core/image/codec.hpp"
#include "core/testing/testing.hpp"
#include "platform/capture/screen.hpp"
#include "platform/testing/child.hpp"
#include "platform/testing/xterm.hpp"
#include "platform/testing/xvfb.hpp"
#include "platform/x11/x11.hpp"

// Mesa's GL driver keeps two small blocks when GLFW ends and unloads it; LeakSanitizer then
// sees them with no module to name. Leak checks of this layer run in the headless tests; these
// display tests check memory errors only, unless the environment asks for leak checks too (the
// sanitizer script does, with its suppressions).
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

namespace qm::gui {
namespace {
using namespace std::chrono_literals;
using namespace display_testing;
using Clock = std::chrono::steady_clock;

struct Win {
    const char* title;
    PtF pos;
    ImVec4 bg;
    bool passthrough = false;
};
// Drawn in this order: "over" is mapped after "under" and so lies on top of it.
const Win kWins[] = {
    {"Gui.A", {20, 20}, ImVec4(1, 0, 0, 1)},
    {"Gui.B", {300, 20}, ImVec4(0, 0, 1, 1)},
    {"Gui.Under", {20, 240}, ImVec4(0, 1, 0, 1)},
    {"Gui.Over", {20, 240}, ImVec4(1, 0, 1, 1), true},
};
constexpr int kWinCount = 4;
constexpr float kW = 200, kH = 120;

// What the GUI thread shares with the test's driver thread.
struct Shared {
    std::atomic<int> frames{0};
    std::atomic<int> clicks[kWinCount]{};
    std::atomic<uint64_t> handles[kWinCount]{};
    std::atomic<bool> worker_frame{false};
    std::atomic<bool> quit{false};
    std::shared_ptr<RepaintScheduler> scheduler;
    // Keys and text that reached viewport A.
    std::mutex mu;
    std::string typed;
    std::string typed_repeats;  // per typed character: 'r' when a held key's repeat typed it, else '.'
    bool ctrl_s = false;
};

class TestApp : public App {
public:
    explicit TestApp(Shared& s) : s_(s) {
        auto icon = std::make_shared<Rgba>(Rgba::new_(16, 16));
        for (auto& b : icon->data()) b = 200;
        icon_ = icon;
    }
    void frame_logic(Context& ctx) override {
        ++s_.frames;
        for (const auto& c : ctx.repaint_causes())
            if (std::string_view(c.label) == "worker") s_.worker_frame = true;
        if (s_.quit) ctx.request_exit();
    }
    void frame_ui(Context& ctx) override {
        for (int i = 0; i < kWinCount; ++i) {
            const Win& w = kWins[i];
            ViewportDesc d;
            d.title = w.title;
            d.position = w.pos;
            d.inner_size = PtF{kW, kH};
            d.decorations = false;
            d.mouse_passthrough = w.passthrough;
            if (i == 0) {
                d.level = WindowLevel::AlwaysOnTop;
                d.taskbar = false;
                d.window_type = WindowType::Utility;
                d.icons = {icon_};
            }
            d.override_redirect = i == 1;
            const Id id = make_id(w.title);
            ctx.show_viewport_immediate(id, d, [&](Context& c) {
                if (i == 0) {
                    std::lock_guard lock(s_.mu);
                    for (const auto& e : c.input().events) {
                        if (e.kind == InputEvent::Kind::Text) {
                            s_.typed += char(e.ch);
                            s_.typed_repeats += e.repeat ? 'r' : '.';
                        }
                        Modifiers ctrl;
                        ctrl.ctrl = true;
                        if (e.kind == InputEvent::Kind::Key && e.key == Key::S && e.pressed && e.modifiers == ctrl)
                            s_.ctrl_s = true;
                    }
                }
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
                ImGui::PushStyleColor(ImGuiCol_WindowBg, w.bg);
                ImGui::Begin("content", nullptr, ImGuiWindowFlags_NoDecoration);
                ImGui::PopStyleColor();
                ImGui::SetCursorPos(ImVec2(10, 10));
                if (ImGui::Button(w.title, ImVec2(100, 40))) ++s_.clicks[i];
                if (i == 1) {
                    // Half-transparent white, premultiplied: over blue it must give
                    // (128, 128, 255), where straight blending would give (64, 64, 191).
                    if (!texture_) {
                        const std::vector<uint8_t> px(4 * 4, 128);
                        texture_ = ctx.textures().load_raw("half-white", 2, 2, px.data());
                    }
                    ctx.painter().image(texture_, {140, 10, 40, 40});
                }
                ImGui::End();
            });
            s_.handles[i] = ctx.viewports()->native(id)->native_handle();
        }
    }

private:
    Shared& s_;
    std::shared_ptr<const Rgba> icon_;
    Texture texture_;
};


TEST(GuiDisplay, ViewportsDrawTakeClicksCarryX11AttributesAndSleepWhenIdle) {
    testing::Xvfb xvfb(640, 480);
    Shared s;
    std::thread driver;
    auto st = run_native(
        [&](Context& ctx) -> Result<std::unique_ptr<App>> {
            s.scheduler = ctx.repaint_handle();
            driver = spawn_named("gui-test-driver", [&] {
                auto finish = [&] {
                    s.quit = true;
                    s.scheduler->request_now(RepaintCause::here("quit"));
                };
                if (!wait_for([&] { return s.frames >= 3 && s.handles[kWinCount - 1] != 0; })) {
                    ADD_FAILURE() << "no frames";
                    return finish();
                }
                std::this_thread::sleep_for(100ms);

                // Every viewport shows its own background where no widget is.
                auto shot = capture::grab_gdi(PxRect{0, 0, 640, 480});
                if (!shot.ok()) {
                    ADD_FAILURE() << shot.error().to_string();
                    return finish();
                }
                auto px = [&](PtF p) { return shot->pixel(uint32_t(p.x), uint32_t(p.y)); };
                for (int i = 0; i < kWinCount; ++i) {
                    if (i == 2) continue;  // covered by "over"
                    const auto p = px({kWins[i].pos.x + 150, kWins[i].pos.y + 100});
                    EXPECT_EQ(p[0], uint8_t(kWins[i].bg.x * 255)) << kWins[i].title;
                    EXPECT_EQ(p[1], uint8_t(kWins[i].bg.y * 255)) << kWins[i].title;
                    EXPECT_EQ(p[2], uint8_t(kWins[i].bg.z * 255)) << kWins[i].title;
                }
                EXPECT_EQ(px({260, 80}), (Rgba::Pixel{0, 0, 0, 255}));  // the desktop between them
                const auto img = px({kWins[1].pos.x + 160, kWins[1].pos.y + 30});
                EXPECT_NEAR(img[0], 128, 2);
                EXPECT_NEAR(img[1], 128, 2);
                EXPECT_NEAR(img[2], 255, 2);

                // A click reaches the button of the window under the pointer.
                click({kWins[1].pos.x + 60, kWins[1].pos.y + 30});
                EXPECT_TRUE(wait_for([&] { return s.clicks[1] == 1; }));
                EXPECT_EQ(s.clicks[0], 0);
                click({kWins[0].pos.x + 60, kWins[0].pos.y + 30});
                EXPECT_TRUE(wait_for([&] { return s.clicks[0] == 1; }));
                EXPECT_EQ(s.clicks[1], 1);
                // Through the passthrough window to the one below.
                click({kWins[3].pos.x + 60, kWins[3].pos.y + 30});
                EXPECT_TRUE(wait_for([&] { return s.clicks[2] == 1; }));
                EXPECT_EQ(s.clicks[3], 0);

                // Keys and text reach the focused window as logical keys with modifiers.
                testing::run_command({"xdotool", "windowfocus", "--sync", std::to_string(s.handles[0])});
                testing::run_command({"xdotool", "type", "hi"});
                testing::run_command({"xdotool", "key", "ctrl+s"});
                EXPECT_TRUE(wait_for([&] {
                    std::lock_guard lock(s.mu);
                    return s.typed == "hi" && s.ctrl_s;
                })) << s.typed;
                // A held key types its character once anew, then as repeats that say so.
                testing::run_command({"xdotool", "keydown", "shift+slash"});
                EXPECT_TRUE(wait_for(
                    [&] {
                        std::lock_guard lock(s.mu);
                        return s.typed_repeats.find('r') != std::string::npos;
                    },
                    10s))
                    << "the X server repeated nothing";
                testing::run_command({"xdotool", "keyup", "shift+slash"});
                {
                    std::lock_guard lock(s.mu);
                    // The held key's first "?" is typed anew; all after it are repeats (the last
                    // may be a "/", when Shift goes up first).
                    EXPECT_EQ(s.typed.substr(0, 4), "hi??") << s.typed;
                    EXPECT_EQ(s.typed_repeats.substr(0, 4), "...r") << s.typed_repeats;
                    EXPECT_EQ(s.typed_repeats.find('.', 3), std::string::npos) << s.typed_repeats;
                }

                const std::string a = xprop(s.handles[0]);
                EXPECT_NE(a.find("_NET_WM_WINDOW_TYPE_UTILITY"), std::string::npos) << a;
                EXPECT_NE(a.find("_NET_WM_STATE_ABOVE"), std::string::npos) << a;
                EXPECT_NE(a.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << a;
                EXPECT_NE(a.find("Icon (16 x 16)"), std::string::npos) << a;
                EXPECT_NE(a.find("\"Gui.A\""), std::string::npos) << a;
                EXPECT_NE(a.find("\"quillmark\""), std::string::npos) << a;
                const std::string b = xprop(s.handles[1]);
                EXPECT_NE(b.find("_NET_WM_WINDOW_TYPE_NORMAL"), std::string::npos) << b;
                EXPECT_EQ(b.find("_NET_WM_STATE_ABOVE"), std::string::npos) << b;
                auto override_state = [](uint64_t w) {
                    std::string out;
                    testing::run_command({"xwininfo", "-id", std::to_string(w)}, &out);
                    return out.find("Override Redirect State: yes") != std::string::npos;
                };
                EXPECT_TRUE(override_state(s.handles[1]));
                EXPECT_FALSE(override_state(s.handles[0]));

                // Idle: once the last events are drawn, no frame runs while nothing asks for
                // one. On a busy machine the events above may still be arriving, so wait for
                // a quiet 300 ms rather than expecting it straight away; a loop that never
                // sleeps never gives one.
                int idle_start = s.frames;
                bool quiet = false;
                for (int tries = 0; tries < 20 && !quiet; ++tries) {
                    idle_start = s.frames;
                    std::this_thread::sleep_for(300ms);
                    quiet = s.frames == idle_start;
                }
                EXPECT_TRUE(quiet) << "frames kept running with nothing to draw";

                // A request from this thread wakes the loop into a frame that names it.
                s.scheduler->request_now(RepaintCause::here("worker"));
                EXPECT_TRUE(wait_for([&] { return s.worker_frame.load(); }));
                EXPECT_LE(s.frames, idle_start + 3);
                finish();
            });
            return std::unique_ptr<App>(std::make_unique<TestApp>(s));
        },
        NativeOptions{});
    if (driver.joinable()) driver.join();
    ASSERT_TRUE(st.ok()) << st.error().to_string();
    capture::release_connections();
    x11::close_shared_display();
}


// The rows of `shot` inside `area` that hold a light pixel (the text's height in pixels).
int light_rows(const Rgba& shot, PxRect area) {
    int rows = 0;
    for (int y = area.y; y < area.y + area.h; ++y)
        for (int x = area.x; x < area.x + area.w; ++x)
            if (shot.pixel(uint32_t(x), uint32_t(y))[0] > 160) {
                ++rows;
                break;
            }
    return rows;
}

// At Xft.dpi 192 a window of 200 × 120 points is 400 × 240 pixels, placed at twice its point
// position; clicks land on widgets at their pixel positions and text is rasterised at twice its
// size. A new Xft.dpi while the program runs brings the window and its text back to one pixel a
// point.
TEST(GuiDisplay, WindowsFollowTheDesktopScale) {
    testing::Xvfb xvfb(640, 480);
    set_desktop_dpi(192);
    struct ScaleApp : CountingApp {
        std::atomic<int> clicks{0};
        std::atomic<uint64_t> handle{0};
        std::atomic<float> ppp{0}, font_pixels{0};
        void frame_ui(Context& ctx) override {
            ViewportDesc d = small_window("Gui.Scale");
            d.decorations = false;
            ctx.show_viewport_immediate(make_id("scale"), d, [&](Context& c) {
                ppp = c.input().pixels_per_point;
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
                ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0.3f, 1));
                ImGui::Begin("content", nullptr, ImGuiWindowFlags_NoDecoration);
                ImGui::PopStyleColor();
                ImGui::SetCursorPos(ImVec2(10, 10));
                if (ImGui::Button("Scale", ImVec2(100, 40))) ++clicks;
                ImGui::SetCursorPos(ImVec2(10, 70));
                ImGui::TextUnformatted("HHHH");
                font_pixels = ImGui::GetFont()->FontSize;
                ImGui::End();
            });
            handle = ctx.viewports()->native(make_id("scale"))->native_handle();
        }
    };
    auto st = run_driven<ScaleApp>([&](ScaleApp& a, const std::function<void()>& wake) {
        ScaleApp* app = &a;
        if (!wait_for([&] { return app->frames >= 3 && app->handle != 0; })) {
            ADD_FAILURE() << "no frames";
            return wake();
        }
        std::this_thread::sleep_for(100ms);
        EXPECT_FLOAT_EQ(app->ppp, 2);
        EXPECT_EQ(window_size(app->handle), (std::pair{400, 240}));
        auto shot = capture::grab_gdi(PxRect{0, 0, 640, 480});
        if (!shot.ok()) {
            ADD_FAILURE() << shot.error().to_string();
            return wake();
        }
        if (const char* dir = std::getenv("QM_KEEP_SHOTS"))
            (void)image::save_file(*shot, std::string(dir) + "/gui-scale-192.png", ImageFormat::Png, 100);
        // The window starts at (40, 40) pixels: the desktop's black ends there.
        EXPECT_EQ(shot->pixel(39, 100), (Rgba::Pixel{0, 0, 0, 255}));
        EXPECT_NE(shot->pixel(41, 100), (Rgba::Pixel{0, 0, 0, 255}));
        EXPECT_NE(shot->pixel(438, 278), (Rgba::Pixel{0, 0, 0, 255}));
        EXPECT_EQ(shot->pixel(441, 278), (Rgba::Pixel{0, 0, 0, 255}));
        // The text's capital H, 15 points high in a 15 point font, is about 11 pixels at one
        // pixel a point: here about twice that.
        const int rows = light_rows(*shot, PxRect{40 + 20, 40 + 140, 200, 60});
        EXPECT_GE(rows, 18);
        EXPECT_LE(rows, 26);
        EXPECT_FLOAT_EQ(app->font_pixels, 30);

        // Where the button would lie at one pixel a point misses it; its pixel place hits it.
        click({20 + 60, 20 + 30});
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(app->clicks, 0);
        click({40 + 2 * 60, 40 + 2 * 30});
        EXPECT_TRUE(wait_for([&] { return app->clicks == 1; }));

        // Back to 96 DPI while running: the window keeps its points, now one pixel each.
        set_desktop_dpi(96);
        EXPECT_TRUE(wait_for([&] { return app->ppp == 1 && window_size(app->handle) == std::pair{200, 120}; }, 5000ms))
            << app->ppp;
        EXPECT_TRUE(wait_for([&] { return app->font_pixels == 15; }, 5000ms)) << app->font_pixels;
        wake();
    });
    EXPECT_TRUE(st.ok());
    capture::release_connections();
    x11::close_shared_display();
}

// A window that another program's window uncovers shows its own picture again at once, while
// its program is too busy to draw, with a window manager and without one: the user never sees
// what the other window showed last (or black) there. The program is held in a frame while the
// other window goes, so that nothing but the server can put the picture back.
TEST(GuiDisplay, AnUncoveredWindowShowsItsPictureWhileItsProgramIsBusy) {
    for (const bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "with a window manager" : "without a window manager");
        testing::Xvfb xvfb(640, 480);
        std::optional<testing::Child> wm;
        if (managed) {
            wm.emplace(std::vector<std::string>{"openbox", "--sm-disable"});
            ASSERT_TRUE(wait_for([] {
                std::string out;
                testing::run_command({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &out);
                return out.find("window id") != std::string::npos;
            })) << "openbox did not start";
        }
        struct BusyApp : App {
            std::atomic<bool> quit{false}, hold{false}, held{false};
            std::atomic<int> frames{0};
            void frame_logic(Context& ctx) override {
                ++frames;
                if (hold) {
                    held = true;
                    while (hold) std::this_thread::sleep_for(5ms);
                    held = false;
                }
                if (quit) ctx.request_exit();
            }
            void frame_ui(Context& ctx) override {
                ViewportDesc d;
                d.title = "Gui.Covered";
                d.position = PtF{20, 20};
                d.inner_size = PtF{300, 200};
                d.decorations = false;
                ctx.show_viewport_immediate(make_id("covered"), d, [&](Context&) {
                    ImGui::SetNextWindowPos(ImVec2(0, 0));
                    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
                    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(1, 0, 0, 1));
                    ImGui::Begin("content", nullptr, ImGuiWindowFlags_NoDecoration);
                    ImGui::PopStyleColor();
                    ImGui::End();
                });
            }
        };
        const Status st = run_driven<BusyApp>([](BusyApp& app, const std::function<void()>& wake) {
            // Whatever happens, the program goes on once the driver is done.
            struct Release {
                BusyApp& app;
                ~Release() { app.hold = false; }
            } release{app};
            auto red_at = [](int x, int y) {
                auto g = capture::grab_gdi({x, y, 1, 1});
                return g && g->pixel(0, 0) == Rgba::Pixel{255, 0, 0, 255};
            };
            // Where the window lies on the screen (a window manager may have moved it).
            std::optional<std::pair<int, int>> at;
            const auto shown = [&] {
                return (at = testing::window_origin("^Gui.Covered$")) && red_at(at->first + 150, at->second + 100);
            };
            if (!wait_for(shown)) {
                ADD_FAILURE() << "the window never showed";
                return;
            }
            const int mx = at->first + 150, my = at->second + 100;
            {
                // An xterm of white over the window's middle.
                testing::Xterm term("cover", at->first + 60, at->second + 40, 20, 5);
                if (!wait_for([&] {
                        auto g = capture::grab_gdi({mx, my, 1, 1});
                        return g && g->pixel(0, 0) == Rgba::Pixel{255, 255, 255, 255};
                    })) {
                    ADD_FAILURE() << "the xterm never covered the window";
                    return;
                }
                app.hold = true;
                wake();
                if (!wait_for([&] { return app.held.load(); })) {
                    ADD_FAILURE() << "the program was never held";
                    return;
                }
                testing::run_command({"xdotool", "windowunmap", "--sync", std::to_string(term.window)});
                // The window manager takes its frame down on its own time.
                EXPECT_TRUE(wait_for([&] { return !testing::window_origin("^cover$"); }, 10s));
                EXPECT_TRUE(wait_for([&] { return red_at(mx, my); }, 5s))
                    << "the uncovered place shows the xterm's last picture until the program draws";
            }
        });
        EXPECT_TRUE(st.ok());
    }
}

// The map state and size of a window, from xwininfo ("IsViewable 200x120").
std::string map_state(uint64_t window) {
    std::string out;
    testing::run_command({"xwininfo", "-id", std::to_string(window)}, &out);
    const auto m = out.find("Map State: ");
    const auto size = window_size(window);
    if (m == std::string::npos || !size) return "gone";
    return out.substr(m + 11, out.find('\n', m) - m - 11) + " " + std::to_string(size->first) + "x" +
           std::to_string(size->second);
}

// A window kept warm is made before its viewport first shows, waits unmapped at the size it
// last had, and comes back as the same X window, on screen only with the new appearance's first
// frame, also at another size: the first look at it never finds the last appearance's picture
// (nor a black one). Back at the size it had, it reads that first frame back into memory it
// already has: a new buffer would be a frame's worth of fresh pages on the way to the screen.
TEST(GuiDisplay, AWarmWindowComesBackWithTheNewAppearancesFirstFrame) {
    testing::Xvfb xvfb(640, 480);
    struct WarmApp : App {
        std::atomic<int> appearance{0};  // 0: not shown, 1: red, 2: green
        std::atomic<int> frames{0};
        std::atomic<bool> quit{false};
        std::atomic<uint64_t> handle{0};
        std::atomic<std::size_t> allocated{0};  // the GUI thread's bytes as a frame begins
        static ViewportDesc parked() {
            ViewportDesc d;
            d.title = "Gui.Warm";
            d.position = PtF{0, 0};
            d.inner_size = PtF{1, 1};
            d.decorations = false;
            d.override_redirect = true;
            d.visible = false;
            return d;
        }
        void frame_logic(Context& ctx) override {
            allocated = qm::testing::thread_allocated_bytes();
            ++frames;
            if (quit) ctx.request_exit();
        }
        void frame_ui(Context& ctx) override {
            const int a = appearance;
            if (a == 0) return;
            ViewportDesc d = parked();
            d.position = PtF{20, 20};
            d.inner_size = a == 1 ? PtF{200, 120} : PtF{260, 150};
            d.visible = true;
            ctx.show_viewport_immediate(make_id("warm"), d, [&](Context&) {
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
                ImGui::PushStyleColor(ImGuiCol_WindowBg, a == 1 ? ImVec4(1, 0, 0, 1) : ImVec4(0, 1, 0, 1));
                ImGui::Begin("content", nullptr, ImGuiWindowFlags_NoDecoration);
                ImGui::PopStyleColor();
                ImGui::End();
            });
            handle = ctx.viewports()->native(make_id("warm"))->native_handle();
        }
    };
    WarmApp* app = nullptr;
    std::thread driver;
    std::vector<std::string> states;
    std::vector<Rgba::Pixel> first_looks;
    std::vector<uint64_t> handles;
    std::vector<std::size_t> allocated;  // on the GUI thread, by each appearance's first frames
    auto st = run_native([&](Context& ctx) -> Result<std::unique_ptr<App>> {
        auto a = std::make_unique<WarmApp>();
        app = a.get();
        ctx.viewports()->keep_warm(make_id("warm"), WarmApp::parked());
        auto scheduler = ctx.repaint_handle();
        driver = spawn_named("gui-test-driver", [&, scheduler] {
            auto show = [&](int appearance) {
                app->appearance = appearance;
                scheduler->wake();
            };
            wait_for([&] { return app->frames >= 2; });
            std::string out;
            testing::run_command({"xwininfo", "-name", "Gui.Warm"}, &out);
            const auto id = out.find("Window id: ");
            const uint64_t warm = id == std::string::npos ? 0 : std::stoull(out.substr(id + 11), nullptr, 16);
            states.push_back(map_state(warm));
            for (int appearance : {1, 2, 2}) {
                const std::size_t before = app->allocated;
                show(appearance);
                wait_for([&] { return app->handle != 0 && map_state(app->handle).starts_with("IsViewable"); });
                const auto shot = capture::grab_gdi(PxRect{0, 0, 640, 480});
                first_looks.push_back(shot.ok() ? shot->pixel(120, 80) : Rgba::Pixel{});
                handles.push_back(app->handle);
                const int seen = app->frames;
                scheduler->wake();
                wait_for([&] { return app->frames > seen; });
                allocated.push_back(app->allocated - before);
                show(0);
                wait_for([&] { return map_state(warm).starts_with("IsUnMapped"); });
                states.push_back(map_state(warm));
                app->handle = 0;
            }
            handles.push_back(warm);
            app->quit = true;
            scheduler->wake();
        });
        return std::unique_ptr<App>(std::move(a));
    });
    if (driver.joinable()) driver.join();
    ASSERT_TRUE(st.ok()) << st.error().to_string();
    EXPECT_EQ(states, (std::vector<std::string>{"IsUnMapped 1x1", "IsUnMapped 200x120", "IsUnMapped 260x150",
                                                "IsUnMapped 260x150"}));
    EXPECT_EQ(first_looks, (std::vector<Rgba::Pixel>{{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 255, 0, 255}}));
    EXPECT_EQ(std::set<uint64_t>(handles.begin(), handles.end()).size(), 1u);
    ASSERT_EQ(allocated.size(), 3u);
    EXPECT_LT(allocated[2], 260u * 150u * 4u);
    capture::release_connections();
    x11::close_shared_display();
}

// A mapped window raised to always-on-top without a taskbar entry: its xprop before and after
// it carries the new states (the wait ends a test that never sees them after a minute).
std::pair<std::string, std::string> raise_a_mapped_window() {
    struct StateApp : App {
        std::atomic<bool> raise{false}, quit{false};
        std::atomic<uint64_t> handle{0};
        void frame_logic(Context& ctx) override {
            if (quit) ctx.request_exit();
        }
        void frame_ui(Context& ctx) override {
            ViewportDesc d;
            d.title = "Gui.State";
            d.position = PtF{50, 50};
            d.inner_size = PtF{200, 100};
            d.level = raise ? WindowLevel::AlwaysOnTop : WindowLevel::Normal;
            d.taskbar = !raise;
            // A window goes on screen with its first painted frame: it draws its background.
            ctx.show_viewport_immediate(make_id("state"), d, [](Context&) {
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
                ImGui::Begin("content", nullptr, ImGuiWindowFlags_NoDecoration);
                ImGui::End();
            });
            handle = ctx.viewports()->native(make_id("state"))->native_handle();
        }
    };
    StateApp* app = nullptr;
    std::thread driver;
    std::string before, after;
    auto st = run_native([&](Context& ctx) -> Result<std::unique_ptr<App>> {
        auto a = std::make_unique<StateApp>();
        app = a.get();
        auto scheduler = ctx.repaint_handle();
        driver = spawn_named("gui-test-driver", [&, scheduler] {
            wait_for([&] { return app->handle != 0; });
            // The window manager has taken the window once it is mapped.
            wait_for([&] {
                std::string out;
                testing::run_command({"xwininfo", "-id", std::to_string(app->handle)}, &out);
                return out.find("IsViewable") != std::string::npos;
            });
            before = xprop(app->handle);
            app->raise = true;
            scheduler->wake();
            wait_for([&] {
                after = xprop(app->handle);
                return after.find("_NET_WM_STATE_ABOVE") != std::string::npos &&
                       after.find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos;
            });
            app->quit = true;
            scheduler->wake();
        });
        return std::unique_ptr<App>(std::move(a));
    });
    if (driver.joinable()) driver.join();
    EXPECT_TRUE(st.ok());
    return {before, after};
}

// With a window manager running, state changes of a mapped window are requests to it; it
// writes the states the window then carries.
TEST(GuiDisplay, StateChangesOfAMappedWindowGoThroughTheWindowManager) {
    std::optional<testing::Xvfb> xvfb(std::in_place, 640, 480);
    // openbox ends when its X server goes away, which ends this thread.
    std::thread wm = spawn_named("gui-test-wm", [] { testing::run_command({"openbox", "--sm-disable"}); });
    // run_command's output pipe is inherited by a process forked at the same moment on
    // another thread (the pipe is not close-on-exec), and then never reaches its end: the
    // window manager is forked before the first command that reads output.
    std::this_thread::sleep_for(200ms);
    const bool wm_up = wait_for([] {
        std::string out;
        testing::run_command({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &out);
        return out.find("window id") != std::string::npos;
    });
    if (!wm_up) {
        xvfb.reset();
        wm.join();
        GTEST_SKIP() << "openbox did not start";
    }

    const auto [before, after] = raise_a_mapped_window();
    EXPECT_EQ(before.find("_NET_WM_STATE_ABOVE"), std::string::npos) << before;
    EXPECT_NE(after.find("_NET_WM_STATE_ABOVE"), std::string::npos) << after;
    EXPECT_NE(after.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << after;
    xvfb.reset();
    wm.join();
}

// A window manager that was killed leaves its _NET_SUPPORTING_WM_CHECK on the root window, naming
// a window that no longer exists. Windows are still made there, and with nobody to ask, the
// states of a mapped window are written on it.
TEST(GuiDisplay, AfterTheWindowManagerWasKilledWindowsOpenAndCarryTheirStates) {
    testing::Xvfb xvfb(640, 480);
    std::string check;
    {
        testing::Child wm({"openbox", "--sm-disable"});
        ASSERT_TRUE(wait_for([&] {
            check.clear();
            testing::run_command({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &check);
            return check.find("window id") != std::string::npos;
        })) << "openbox did not start";
        wm.signal(SIGKILL);
        wm.wait();
    }
    std::string still;
    testing::run_command({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &still);
    ASSERT_EQ(still, check) << "the killed window manager's mark stays";

    const auto [before, after] = raise_a_mapped_window();
    EXPECT_EQ(before.find("_NET_WM_STATE_ABOVE"), std::string::npos) << before;
    EXPECT_NE(after.find("_NET_WM_STATE_ABOVE"), std::string::npos) << after;
    EXPECT_NE(after.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << after;
    capture::release_connections();
    x11::close_shared_display();
}

}  // namespace
}  // namespace qm::gui

namespace qm::gui {
namespace {
using namespace display_testing;

// A title with an emoji and a character past U+FFFF (CJK Extension B, U+20B9F, which the
// Japanese CJK face draws): both reach the atlas, and the emoji is drawn in its own colours
// (the yellow of a grinning face) where the text is white.
TEST(GuiDisplay, ATitleShowsEmojiInColourAndCharactersPastTheBasicPlane) {
    testing::Xvfb xvfb(640, 480);
    auto fonts = fonts::Fonts::load();
    ASSERT_TRUE(fonts.ok()) << fonts.error().to_string();
    const std::string before = "Shot ";
    const std::string emoji = "\xF0\x9F\x98\x80";       // U+1F600
    const std::string ext_b = " \xF0\xA0\xAE\x9F";      // U+20B9F
    const std::string title = before + emoji + ext_b;
    struct Seen {
        std::atomic<bool> glyphs_ready{false};
        std::atomic<bool> emoji_coloured{false};
        std::atomic<float> emoji_x0{0}, emoji_x1{0};
        std::atomic<bool> quit{false};
        std::shared_ptr<RepaintScheduler> scheduler;
    } seen;
    class TitleApp : public App {
    public:
        TitleApp(Seen& s, std::string title, std::string before)
            : s_(s), title_(std::move(title)), before_(std::move(before)) {}
        void frame_logic(Context& ctx) override {
            if (s_.quit) ctx.request_exit();
        }
        void frame_ui(Context& ctx) override {
            ViewportDesc d;
            d.title = title_;
            d.position = PtF{0, 0};
            d.inner_size = PtF{400, 80};
            d.decorations = false;
            d.override_redirect = true;
            ctx.show_viewport_immediate(make_id("Gui.Emoji"), d, [&](Context& c) {
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
                ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 1));
                ImGui::Begin("title", nullptr, ImGuiWindowFlags_NoDecoration);
                ImGui::PopStyleColor();
                c.note_text(title_);
                ImFont* font = c.font(kProportional, 32);
                ImGui::PushFont(font);
                ImGui::SetCursorPos(ImVec2(10, 10));
                ImGui::TextUnformatted(title_.c_str());
                const float x0 = 10 + ImGui::CalcTextSize(before_.c_str()).x;
                const ImFontGlyph* face = font->FindGlyphNoFallback(ImWchar(0x1F600));
                const ImFontGlyph* ext_b = font->FindGlyphNoFallback(ImWchar(0x20B9F));
                s_.emoji_x0 = x0;
                s_.emoji_x1 = x0 + (face ? face->AdvanceX : 0);
                s_.emoji_coloured = face && face->Colored;
                s_.glyphs_ready = face && ext_b && !c.fonts().rebuild_pending();
                ImGui::PopFont();
                ImGui::End();
            });
        }

    private:
        Seen& s_;
        std::string title_, before_;
    };
    NativeOptions options;
    options.fonts = std::make_shared<const fonts::Fonts>(std::move(fonts).value());
    std::thread driver;
    std::optional<Rgba> shot;
    auto st = run_native(
        [&](Context& ctx) -> Result<std::unique_ptr<App>> {
            seen.scheduler = ctx.repaint_handle();
            driver = spawn_named("gui-emoji-driver", [&] {
                // Frames run until the atlas holds both glyphs; then the screen is read until
                // the emoji's place shows colour (the frame with those glyphs reached it).
                auto coloured = [](const Rgba& img, int x0, int x1) {
                    int n = 0;
                    for (int y = 10; y < 50; ++y)
                        for (int x = x0; x < x1; ++x) {
                            const auto p = img.pixel(uint32_t(x), uint32_t(y));
                            // Yellow: red and green well above blue.
                            if (p[0] > 150 && p[1] > 100 && p[2] + 80 < p[1]) ++n;
                        }
                    return n;
                };
                EXPECT_TRUE(wait_for([&] {
                    if (!seen.glyphs_ready) {
                        seen.scheduler->request_now(RepaintCause::here("glyphs"));
                        return false;
                    }
                    auto img = capture::grab_gdi(PxRect{0, 0, 400, 80});
                    if (!img.ok()) return false;
                    if (coloured(*img, int(seen.emoji_x0), int(std::ceil(seen.emoji_x1.load()))) < 40) {
                        seen.scheduler->request_now(RepaintCause::here("not yet"));
                        return false;
                    }
                    shot = std::move(*img);
                    return true;
                })) << "no colour where the emoji is";
                EXPECT_TRUE(seen.emoji_coloured);
                seen.quit = true;
                seen.scheduler->request_now(RepaintCause::here("quit"));
            });
            return std::unique_ptr<App>(std::make_unique<TitleApp>(seen, title, before));
        },
        options);
    if (driver.joinable()) driver.join();
    ASSERT_TRUE(st.ok()) << st.error().to_string();
    ASSERT_TRUE(shot);
    // The text left of the emoji stays white on black: no colour there.
    int grey = 0, tinted = 0;
    for (int y = 10; y < 50; ++y)
        for (int x = 10; x < int(seen.emoji_x0); ++x) {
            const auto p = shot->pixel(uint32_t(x), uint32_t(y));
            if (p[0] > 60) (std::abs(p[0] - p[2]) < 8 && std::abs(p[0] - p[1]) < 8 ? grey : tinted)++;
        }
    EXPECT_GT(grey, 30);
    EXPECT_EQ(tinted, 0);
    // The character past U+FFFF is drawn right of the emoji: text pixels there.
    int ext_b_pixels = 0;
    for (int y = 10; y < 50; ++y)
        for (int x = int(std::ceil(seen.emoji_x1.load())) + 4; x < 400; ++x)
            if (shot->pixel(uint32_t(x), uint32_t(y))[0] > 100) ++ext_b_pixels;
    EXPECT_GT(ext_b_pixels, 30);
    capture::release_connections();
    x11::close_shared_display();
}

}  // namespace
}  // namespace qm::gui
