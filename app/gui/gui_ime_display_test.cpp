// The input method through the GUI layer on a real X server with fcitx5: the spot follows the
// caret of the pass's text input, an on-the-spot composition comes to the pass, and an input
// method that dies or comes back leaves the program running.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/gui/gui_display_testing.hpp"
#include "platform/testing/input_method_server.hpp"
#include "platform/testing/xvfb.hpp"

namespace qm::gui {
namespace {
using namespace std::chrono_literals;
using namespace display_testing;

// Something drawn over the whole window (a window maps with its first frame that draws).
void show_typing_content() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("content", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::TextUnformatted("typing");
    ImGui::End();
}

// A display of its own for a test with fcitx5: a private home (its configuration, none of the
// user's), no session bus (fcitx5 serves only its XIM front end), XMODIFIERS naming it and a
// UTF-8 locale.
struct FcitxDisplay {
    testing::Xvfb xvfb{640, 480};
    testing::TempDir home;
    testing::ScopedEnv home_env{"HOME", home.path().string()};
    testing::ScopedEnv runtime{"XDG_RUNTIME_DIR", home.path().string()};
    testing::ScopedEnv config_env{"XDG_CONFIG_HOME", std::nullopt};
    testing::ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
    testing::ScopedEnv modifiers{"XMODIFIERS", "@im=fcitx"};
    testing::ScopedEnv locale{"LC_ALL", "C.UTF-8"};
};

// A pass's text input reaches the window's input method. Without an input method there is no
// spot and the window types as before. An input method that composes over the spot (fcitx5 with
// only its XIM front end and its keyboard engine, no session bus), started while the window is
// open, takes the caret's foot in pixels as its spot, and the spot follows the caret when it
// moves. At two pixels a point the points are doubled.
TEST(GuiDisplay, TheInputMethodComposesAtTheCaretOfThePassTextInput) {
    FcitxDisplay display;
    set_desktop_dpi(192);

    struct ImeApp : CountingApp {
        std::atomic<float> caret_x{30}, caret_y{40};
        std::atomic<bool> has_spot{false};
        std::atomic<int> spot_x{-1}, spot_y{-1};
        void frame_ui(Context& ctx) override {
            ctx.show_viewport_immediate(make_id("ime"), small_window("Gui.Ime"), [&](Context& c) {
                const RectF caret{caret_x, caret_y, 0, 18};
                c.set_text_input(TextInputArea{caret, RectF{caret.x - 10, caret.y, 80, 18}});
                show_typing_content();
            });
            // The spot as the input method answers, read on the GUI thread.
            const auto spot = ctx.viewports()->native(make_id("ime"))->input_method_spot();
            has_spot = spot.has_value();
            if (spot) {
                spot_x = spot->first;
                spot_y = spot->second;
            }
            ctx.request_repaint_after(std::chrono::milliseconds(20), RepaintCause::here("ime test"));
        }
    };
    std::optional<testing::Child> server;
    auto st = run_driven<ImeApp>([&](ImeApp& a, const std::function<void()>& wake) {
        ImeApp* app = &a;
        if (!wait_for([&] { return app->frames >= 5; })) {
            ADD_FAILURE() << "no frames";
            return wake_or_end(app->frames, wake, [] {});
        }
        EXPECT_FALSE(app->has_spot) << "no input method runs yet";
        server.emplace(std::vector<std::string>{"fcitx5", "--disable=all", "--enable=xim,xcb,keyboard"});
        EXPECT_TRUE(wait_for([&] { return app->has_spot && app->spot_x == 60 && app->spot_y == 116; }))
            << "the spot is " << app->spot_x << "," << app->spot_y;
        app->caret_x = 90;
        app->caret_y = 12;
        EXPECT_TRUE(wait_for([&] { return app->spot_x == 180 && app->spot_y == 60; }))
            << "the spot stayed at " << app->spot_x << "," << app->spot_y;
        wake_or_end(app->frames, wake, [&] { server.reset(); });
    });
    EXPECT_TRUE(st.ok());
    server.reset();
    set_desktop_dpi(96);
    capture::release_connections();
    x11::close_shared_display();
}

// A window with a pass's text input that notes what is typed into it and whether its input
// method answers for the spot.
struct TypingApp : CountingApp {
    std::mutex mu;
    std::string typed;
    std::atomic<bool> has_spot{false};
    // Whether each frame asks the input method for the spot (a wait for the server)
    std::atomic<bool> ask_spot{true};
    std::atomic<bool> asking{false};  // the GUI thread is asking the input method for the spot
    std::atomic<uint64_t> handle{0};
    // Each event of the pass, under `mu`, before a typed character is noted.
    virtual void note(const InputEvent&) {}
    void frame_ui(Context& ctx) override {
        ctx.show_viewport_immediate(make_id("ime"), small_window("Gui.Ime"), [&](Context& c) {
            c.set_text_input(TextInputArea{RectF{30, 40, 0, 18}, RectF{20, 40, 80, 18}});
            show_typing_content();
            std::lock_guard lock(mu);
            for (const InputEvent& e : c.input().events) {
                note(e);
                if (e.kind != InputEvent::Kind::Text) continue;
                char utf8[5];
                typed += ImTextCharToUtf8(utf8, unsigned(e.ch));
            }
        });
        auto* native = ctx.viewports()->native(make_id("ime"));
        if (ask_spot) {
            asking = true;
            has_spot = native->input_method_spot().has_value();
            asking = false;
        }
        handle = native->native_handle();
        ctx.request_repaint_after(std::chrono::milliseconds(20), RepaintCause::here("ime test"));
    }
    bool typed_has(char c) {
        std::lock_guard lock(mu);
        return typed.find(c) != std::string::npos;
    }
};

// An input method that composes on the spot (fcitx5 told to, with its Korean engine) hands its
// composition to the pass as it changes: the pass shows it itself, the input method draws none.
// The committed syllable comes as typed text and the composition ends. An input method that
// stops answering in the middle of a composition and then goes (as one that crashes does) ends
// it too, also while the GUI thread waits for its answer, and one started after it takes the
// window again.
TEST(GuiDisplay, AnOnTheSpotCompositionComesToThePass) {
    FcitxDisplay display;
    const std::filesystem::path config = display.home.path() / ".config" / "fcitx5";
    std::filesystem::create_directories(config / "conf");
    testing::write_file(config / "profile",
                        "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=hangul\n\n"
                        "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n"
                        "[Groups/0/Items/1]\nName=hangul\nLayout=\n\n[GroupOrder]\n0=Default\n");
    testing::write_file(config / "conf" / "xim.conf", "UseOnTheSpot=True\n");

    struct ImeApp : TypingApp {
        std::vector<std::string> compositions;  // each Preedit event's text, in order
        void note(const InputEvent& e) override {
            if (e.kind == InputEvent::Kind::Preedit) compositions.push_back(e.composition);
        }
        bool saw(const std::vector<std::string>& want) {
            std::lock_guard lock(mu);
            return std::search(compositions.begin(), compositions.end(), want.begin(), want.end()) != compositions.end();
        }
        std::string seen() {
            std::lock_guard lock(mu);
            std::string out;
            for (const auto& c : compositions) out += "[" + c + "]";
            return out + " typed [" + typed + "]";
        }
    };
    std::optional<testing::Child> server;
    auto key = [](const char* k) {
        testing::run_command({"xdotool", "key", k});
        std::this_thread::sleep_for(50ms);
    };
    auto st = run_driven<ImeApp>([&](ImeApp& a, const std::function<void()>& wake) {
        ImeApp* app = &a;
        const auto fail = [&](const char* why) {
            ADD_FAILURE() << why << "; " << app->seen();
            wake_or_end(app->frames, wake, [&] { server.reset(); });
        };
        if (!wait_for([&] { return app->frames >= 5 && app->handle != 0; })) return fail("no frames");
        // Starts the input method and turns its engine on in the focused window.
        auto start = [&] {
            app->has_spot = false;
            server.emplace(std::vector<std::string>{"fcitx5", "--disable=all", "--enable=xim,xcb,keyboard,hangul"});
            if (!wait_for([&] { return app->has_spot.load(); })) return false;
            testing::run_command({"xdotool", "windowfocus", "--sync", std::to_string(app->handle)});
            key("ctrl+space");
            return true;
        };
        if (!start()) return fail("the input method never took the window");
        // g, k, s: three stages of one syllable, each the whole composition.
        for (const char* k : {"g", "k", "s"}) key(k);
        EXPECT_TRUE(wait_for([&] { return app->saw({"\xE3\x85\x8E", "\xED\x95\x98", "\xED\x95\x9C"}); }))
            << app->seen();
        // Space commits the syllable: typed text, and the composition ends.
        key("space");
        EXPECT_TRUE(wait_for([&] {
            std::lock_guard lock(app->mu);
            return app->typed.find("\xED\x95\x9C") != std::string::npos && !app->compositions.empty() &&
                   app->compositions.back().empty();
        })) << app->seen();
        key("g");
        EXPECT_TRUE(wait_for([&] {
            std::lock_guard lock(app->mu);
            return !app->compositions.empty() && app->compositions.back() == "\xE3\x85\x8E";
        })) << app->seen();
        // The input method stops in the middle of a composition. The GUI thread, asking it for the
        // spot in its next frame, waits for an answer that never comes (no frame follows while it
        // asks); then the input method is killed. Its end must end that wait: by the next key at
        // the latest the composition has ended, and that key is typed as without an input method.
        server->signal(SIGSTOP);
        const auto waits = [&] {
            const int before = app->frames;
            std::this_thread::sleep_for(200ms);
            return app->asking && app->frames == before;
        };
        EXPECT_TRUE(wait_for(waits, 30s)) << "the GUI thread never waited for the stopped input method";
        server->signal(SIGKILL);
        server->wait();
        key("x");
        const bool ended = wait_for([&] {
            std::lock_guard lock(app->mu);
            return !app->compositions.empty() && app->compositions.back().empty() && !app->typed.empty() &&
                   app->typed.back() == 'x';
        });
        EXPECT_TRUE(ended) << app->seen();
        if (!ended && waits()) {
            // The GUI thread still waits for the dead input method and never ends its loop.
            ADD_FAILURE() << "the GUI thread still waits for the killed input method";
            std::fflush(nullptr);
            std::_Exit(1);
        }
        // An input method started again takes the window and composes in it.
        if (!start()) return fail("the input method started again never took the window");
        key("g");
        EXPECT_TRUE(wait_for([&] {
            std::lock_guard lock(app->mu);
            return app->compositions.back() == "\xE3\x85\x8E";
        })) << app->seen();
        wake_or_end(app->frames, wake, [&] { server.reset(); });
    });
    EXPECT_TRUE(st.ok());
    server.reset();
    capture::release_connections();
    x11::close_shared_display();
}


// Types `key` into the window and waits until the pass has it; a GUI thread that no longer runs
// its loop ends the test (and the process).
void type_and_see(TypingApp& app, const char* key, char ch, const std::function<void()>& wake,
                  const std::function<void()>& stop) {
    testing::run_command({"xdotool", "windowfocus", "--sync", std::to_string(app.handle)});
    testing::run_command({"xdotool", "key", key});
    if (!wait_for([&] { return app.typed_has(ch); }, 30s)) {
        wake_or_end(app.frames, wake, stop);
        std::lock_guard lock(app.mu);
        ADD_FAILURE() << "the key " << key << " never reached the window; typed [" << app.typed << "]";
    }
}

// An input method server that starts while a window is open and then does not answer (one
// that is still loading, stopped, or swamped) keeps the window running: the window is not
// made to wait for it, neither for the conversion of its selection (also when it stops right
// after answering the first one, or after the input method's own question for its locales, when
// Xlib has taken one of them, or refuses its transport then) nor for the connection of its
// transport, and a key typed meanwhile reaches the window as without an input method. A
// question left unanswered is asked again.
TEST(GuiDisplay, AnInputMethodThatStartsAndDoesNotAnswerLeavesTheWindowRunning) {
    using Answers = testing::SilentInputMethodServer::Answers;
    for (const Answers answers :
         {Answers::nothing, Answers::first, Answers::selections, Answers::locales, Answers::refusal}) {
        const char* what = answers == Answers::nothing      ? "it answers nothing"
                           : answers == Answers::first      ? "it answers its first question only"
                           : answers == Answers::selections ? "it answers its selection only"
                           : answers == Answers::locales    ? "it answers for its locales only"
                                                            : "it refuses its transport";
        SCOPED_TRACE(what);
        testing::Xvfb xvfb(640, 480);
        testing::TempDir home;
        testing::ScopedEnv home_env{"HOME", home.path().string()};
        testing::ScopedEnv runtime{"XDG_RUNTIME_DIR", home.path().string()};
        testing::ScopedEnv modifiers{"XMODIFIERS", "@im=silent"};
        testing::ScopedEnv locale{"LC_ALL", "C.UTF-8"};
        std::optional<testing::SilentInputMethodServer> server;
        auto st = run_driven<TypingApp>([&](TypingApp& app, const std::function<void()>& wake) {
            // The trace is not printed when the process ends
            const auto stop = [&] {
                std::fprintf(stderr, "the input method server: %s\n", what);
                server.reset();
            };
            if (!wait_for([&] { return app.frames >= 5 && app.handle != 0; })) {
                ADD_FAILURE() << "no frames";
                return wake_or_end(app.frames, wake, stop);
            }
            server.emplace("silent", answers);
            EXPECT_TRUE(wait_for([&] { return server->requests() > 0; })) << "the server was never asked";
            wake_or_end(app.frames, wake, stop);
            type_and_see(app, "a", 'a', wake, stop);
            EXPECT_FALSE(app.has_spot) << "an input method that never answered took the window";
            if (answers == Answers::nothing) {
                // A server that dropped the question (one that was stopped when asked) is asked
                // again: nothing else would ever open its input method once it answers.
                EXPECT_TRUE(wait_for([&] { return server->requests() > 1; })) << "the server was asked once only";
            }
            wake_or_end(app.frames, wake, stop);
        });
        EXPECT_TRUE(st.ok());
        server.reset();
        capture::release_connections();
        x11::close_shared_display();
    }
}

// Keys typed while the input method is stopped reach the window: Xlib hands each key to the
// server and returns at once, and a stopped server keeps them without a word. After a while
// without one the server counts as gone and the keys it kept are typed as without an input
// method, each once: when the server goes on, nothing it answers for them is typed again, and
// it takes the window anew; when it is killed instead, the window types on without it.
TEST(GuiDisplay, KeysTypedWhileTheInputMethodIsStoppedReachTheWindowOnce) {
    for (const int after : {SIGCONT, SIGKILL}) {
        SCOPED_TRACE(after == SIGCONT ? "the input method goes on" : "the input method is killed");
        FcitxDisplay display;
        std::optional<testing::Child> server;
        auto st = run_driven<TypingApp>([&](TypingApp& app, const std::function<void()>& wake) {
            const auto stop = [&] {
                if (server) server->signal(SIGKILL);
                server.reset();
            };
            if (!wait_for([&] { return app.frames >= 5 && app.handle != 0; })) {
                ADD_FAILURE() << "no frames";
                return wake_or_end(app.frames, wake, stop);
            }
            server.emplace(std::vector<std::string>{"fcitx5", "--disable=all", "--enable=xim,xcb,keyboard"});
            if (!wait_for([&] { return app.has_spot.load(); })) {
                ADD_FAILURE() << "the input method never took the window";
                return wake_or_end(app.frames, wake, stop);
            }
            type_and_see(app, "a", 'a', wake, stop);
            // Nothing but the keys goes to the stopped server
            app.ask_spot = false;
            server->signal(SIGSTOP);
            type_and_see(app, "b", 'b', wake, stop);
            type_and_see(app, "c", 'c', wake, stop);
            server->signal(after);
            if (after == SIGKILL) {
                server->wait();
                server.reset();
            } else {
                app.has_spot = false;
                app.ask_spot = true;
                EXPECT_TRUE(wait_for([&] { return app.has_spot.load(); }))
                    << "the input method that went on never took the window again";
            }
            type_and_see(app, "d", 'd', wake, stop);
            {
                std::lock_guard lock(app.mu);
                EXPECT_EQ(app.typed, "abcd");
            }
            wake_or_end(app.frames, wake, stop);
        });
        EXPECT_TRUE(st.ok());
        server.reset();
        capture::release_connections();
        x11::close_shared_display();
    }
}

}  // namespace
}  // namespace qm::gui
