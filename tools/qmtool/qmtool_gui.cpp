// qmtool gui-demo: two viewports with a few widgets and a click counter, so that a person or a
// test can see the GUI layer working. Each button click is printed as "click: NAME".
#include <imgui.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "app/gui/loop.hpp"
#include "core/fonts/fonts.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace {

using namespace qm;

// Runs a timed window demo and reports how many frames and how much processor time it took.
// run_gui_demo checks the duration, loads the fonts and starts the loop; on each frame frame_logic
// counts and watches the clock, while frame_ui draws both panels. The frame counter belongs to
// run_gui_demo and is held here by reference, so it must outlive the app and can be printed after
// the loop has ended. The click counts are separate for each panel, but the checkbox and the
// slider are shared, so moving one moves its twin in the other viewport.
class DemoApp : public gui::App {
public:
    DemoApp(double seconds, uint64_t& frames) : seconds_(seconds), frames_(frames) {}

    void frame_logic(gui::Context& ctx) override {
        // Counted before the time check, so the frame that asks for the exit is in the total too.
        ++frames_;
        if (ctx.time() >= seconds_) {
            ctx.request_exit();
            return;
        }
        // Wake up once more when the time is over; nothing else repaints an idle demo.
        ctx.request_repaint_after(std::chrono::duration<double>(seconds_ - ctx.time()),
                                  gui::RepaintCause::here("demo end"));
    }

    void frame_ui(gui::Context& ctx) override {
        // Panel A starts at x 40 and is 320 wide inside, so it ends at 360 and leaves 20 before
        // panel B at 380.
        panel(ctx, "QuillMark.Demo.A", "A", {40, 40}, ImVec4(0.13f, 0.16f, 0.22f, 1), clicks_[0]);
        panel(ctx, "QuillMark.Demo.B", "B", {380, 40}, ImVec4(0.20f, 0.13f, 0.13f, 1), clicks_[1]);
    }

private:
    // clicks refers to one element of clicks_, so the count survives from frame to frame. The
    // drawing lambda captures the parameters and locals by reference and so must not be kept
    // beyond this call.
    void panel(gui::Context& ctx, const char* title, const char* name, PtF pos, ImVec4 bg, int& clicks) {
        gui::ViewportDesc desc;
        desc.title = title;
        desc.position = pos;
        desc.inner_size = PtF{320, 230};
        desc.min_inner_size = PtF{200, 150};
        desc.window_type = gui::WindowType::Utility;
        // The id comes from the title, so it is the same on each frame and the two panels need
        // different titles. The button's id is built from it in turn.
        const gui::Id id = gui::make_id(title);
        const bool close = ctx.show_viewport_immediate(id, desc, [&](gui::Context& c) {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            // Set on each frame, so the ImGui window keeps filling the viewport when that is
            // resized.
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::PushStyleColor(ImGuiCol_WindowBg, bg);
            ImGui::Begin(name, nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            // Begin has already used the colour for this window's background, so it can be popped
            // before the widgets are drawn.
            ImGui::PopStyleColor();
            ImGui::PushFont(c.font("QuillMark.Semibold", 20));
            ImGui::Text("Viewport %s", name);
            ImGui::PopFont();
            const char* greeting = "Grüße · こんにちは";
            c.note_text(greeting);
            ImGui::TextUnformatted(greeting);
            ImGui::Separator();
            const std::string label = std::string("Click ") + name;
            if (ImGui::Button(label.c_str(), ImVec2(140, 36))) {
                ++clicks;
                std::printf("click: %s\n", name);
                // Output to a pipe is held in a buffer, so without the flush a test reading it
                // might not see the click until the program ends.
                std::fflush(stdout);
            }
            c.widget_info(gui::make_id(id, "button"), gui::Role::Button, label, {});
            ImGui::SameLine();
            ImGui::Text("Clicks: %d", clicks);
            ImGui::Checkbox("Enabled", &enabled_);
            ImGui::SliderFloat("Level", &level_, 0, 1);
            ImGui::PushFont(c.font(gui::kMonospace, 14));
            ImGui::Text("frame %llu", static_cast<unsigned long long>(frames_));
            ImGui::PopFont();
            ImGui::End();
        });
        // Closing either viewport ends the whole demo, not just that panel.
        if (close) ctx.request_exit();
    }

    double seconds_;
    uint64_t& frames_;
    int clicks_[2] = {0, 0};
    bool enabled_ = true;
    float level_ = 0.5f;
};

int run_gui_demo(qmtool::Args args) {
    if (args.size() != 1) return qmtool::usage_error("usage: qmtool gui-demo SECONDS");
    double seconds = 0;
    const std::string& text = args[0];
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The whole text must be a number: for "5s" parsing stops at the "s" and the value is refused.
    // Writing !(seconds > 0) also turns away NaN, which seconds <= 0 would let through, and the
    // upper limit stops infinity.
    if (ec != std::errc() || p != text.data() + text.size() || !(seconds > 0) || seconds > 86400)
        return qmtool::usage_error("SECONDS must be a number above 0 (at most 86400)");

    gui::NativeOptions options;
    // Missing fonts don't stop the demo: options.fonts keeps its default and a note goes to
    // stderr.
    if (auto set = fonts::Fonts::load())
        options.fonts = std::make_shared<const fonts::Fonts>(std::move(set).value());
    else
        std::fprintf(stderr, "qmtool: fonts: %s (using the built-in font)\n", set.error().to_string().c_str());

    uint64_t frames = 0;
    // Read again after the loop. With CLOCKS_PER_SEC at 1000000, a difference of 250000 ticks is
    // printed as 250.0 ms.
    const std::clock_t cpu0 = std::clock();
    auto st = gui::run_native(
        [&](gui::Context&) -> Result<std::unique_ptr<gui::App>> {
            return std::unique_ptr<gui::App>(std::make_unique<DemoApp>(seconds, frames));
        },
        std::move(options));
    if (!st) {
        std::fprintf(stderr, "qmtool: %s\n", st.error().to_string().c_str());
        return 1;
    }
    // Process CPU time of the whole run, start-up included: an idle demo should cost little
    // beyond its first frames.
    const double cpu_ms = double(std::clock() - cpu0) * 1000.0 / CLOCKS_PER_SEC;
    std::printf("frames: %llu\ncpu: %.1f ms\n", static_cast<unsigned long long>(frames), cpu_ms);
    return 0;
}

const qmtool::Command kGuiDemo{"gui-demo", "gui-demo SECONDS       two viewports with widgets and a click counter; prints each click",
                               run_gui_demo};

}  // namespace
