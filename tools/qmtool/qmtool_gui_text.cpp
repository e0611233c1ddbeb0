// qmtool gui-text TEXT OUT.png [--theme dark|light]: one line of text drawn by the GUI layer (the
// interface fonts of the theme, the fallback faces for characters they lack, emoji in colour) in a
// window of its own, read back from the screen into a PNG.
#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "app/gui/loop.hpp"
#include "app/theme/theme.hpp"
#include "core/fonts/fonts.hpp"
#include "core/image/codec.hpp"
#include "platform/capture/screen.hpp"
#include "tools/qmtool/qmtool.hpp"
#include "tools/qmtool/qmtool_theme.hpp"

namespace {

using namespace qm;

constexpr const char* kTitle = "QuillMark.GuiText";
constexpr float kSize = 28;  // the heading's size
constexpr float kPad = 8;
constexpr float kMaxWidth = 1600;

// What the run leaves behind: the picture, or why there is none.
struct Outcome {
    std::optional<Rgba> image;
    std::string error;
};

class TextApp : public gui::App {
public:
    TextApp(std::string text, bool dark, Outcome& out) : text_(std::move(text)), dark_(dark), out_(out) {}

    void frame_logic(gui::Context& ctx) override {
        // The picture is read once a frame drawn with every glyph of the text is on the
        // screen: the atlas needed no rebuild for the frame before, which is presented.
        if (!shot_ready_) {
            if (++waits_ > 2000) {
                out_.error = "the text's window never showed";
                ctx.request_exit();
                return;
            }
            ctx.request_repaint_after(std::chrono::milliseconds(20), gui::RepaintCause::here("gui-text wait"));
            return;
        }
        const PxRect rect{0, 0, int32_t(std::ceil(std::min(width_, kMaxWidth))), int32_t(std::ceil(height_))};
        auto shot = capture::grab_gdi(rect);
        if (!shot) {
            out_.error = shot.error().to_string();
            ctx.request_exit();
            return;
        }
        // The window's corner shows its background once the frame reached the screen.
        const auto corner = shot->pixel(uint32_t(rect.w - 1), uint32_t(rect.h - 1));
        const gui::Color32 bg = theme::palette(dark_).window_bg;
        if (std::abs(corner[0] - bg.r) > 2 || std::abs(corner[1] - bg.g) > 2 || std::abs(corner[2] - bg.b) > 2) {
            shot_ready_ = false;
            ctx.request_repaint(gui::RepaintCause::here("gui-text again"));
            return;
        }
        out_.image = std::move(*shot);
        ctx.request_exit();
    }

    void frame_ui(gui::Context& ctx) override {
        gui::ViewportDesc desc;
        desc.title = kTitle;
        desc.position = PtF{0, 0};
        desc.inner_size = PtF{kMaxWidth, kSize * 2 + 2 * kPad};
        desc.decorations = false;
        desc.resizable = false;
        desc.taskbar = false;
        desc.override_redirect = true;  // placed where asked, over whatever is there
        const bool stable = !ctx.fonts().rebuild_pending() && ctx.fonts().version() == drawn_version_;
        ctx.show_viewport_immediate(gui::make_id(kTitle), desc, [&](gui::Context& c) {
            const theme::Palette& pal = theme::palette(dark_);
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::PushStyleColor(ImGuiCol_WindowBg, ImGui::ColorConvertU32ToFloat4(pal.window_bg.to_imgui()));
            ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(pal.text.to_imgui()));
            ImGui::Begin("text", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            c.note_text(text_);
            ImGui::PushFont(c.font(theme::kSemiboldFamily, kSize * theme::text_scale(c)));
            const ImVec2 size = ImGui::CalcTextSize(text_.c_str(), text_.c_str() + text_.size());
            ImGui::SetCursorPos(ImVec2(kPad, kPad));
            ImGui::TextUnformatted(text_.c_str(), text_.c_str() + text_.size());
            ImGui::PopFont();
            ImGui::End();
            ImGui::PopStyleColor(2);
            width_ = size.x + 2 * kPad;
            height_ = size.y + 2 * kPad;
            shot_ready_ = stable && c.input().on_screen;
        });
        drawn_version_ = ctx.fonts().version();
    }

private:
    std::string text_;
    bool dark_;
    uint64_t drawn_version_ = ~uint64_t(0);
    bool shot_ready_ = false;
    int waits_ = 0;
    float width_ = 1, height_ = 1;
    Outcome& out_;
};

int run_gui_text(qmtool::Args raw) {
    qmtool::ArgList args(raw);
    std::string look = "dark";
    args.option("--theme", look);
    const auto usage = "usage: qmtool gui-text TEXT OUT.png [--theme dark|light]";
    if (args.missing_value || args.positional().size() != 2) return qmtool::usage_error(usage);
    const auto dark = qmtool::theme_tool::parse_look(look);
    if (!dark) return qmtool::usage_error("--theme is dark or light");
    auto fonts = fonts::Fonts::load();
    if (!fonts) {
        std::fprintf(stderr, "qmtool: fonts: %s\n", fonts.error().to_string().c_str());
        return 1;
    }
    auto set = std::make_shared<const fonts::Fonts>(std::move(fonts).value());
    Outcome out;
    auto st = gui::run_native([&](gui::Context& ctx) -> Result<std::unique_ptr<gui::App>> {
        theme::install(ctx, set, *dark, theme::kDefaultAccent);
        return std::unique_ptr<gui::App>(std::make_unique<TextApp>(args.positional()[0], *dark, out));
    });
    if (!st) {
        std::fprintf(stderr, "qmtool: %s\n", st.error().to_string().c_str());
        return 1;
    }
    if (!out.image) {
        std::fprintf(stderr, "qmtool: %s\n", out.error.c_str());
        return 1;
    }
    auto saved = image::save_file(*out.image, args.positional()[1], ImageFormat::Png, 100);
    if (!saved) {
        std::fprintf(stderr, "qmtool: %s\n", saved.error().to_string().c_str());
        return 1;
    }
    std::printf("%ux%u\n", out.image->width(), out.image->height());
    return 0;
}

const qmtool::Command kGuiText{"gui-text",
                               "gui-text TEXT OUT.png [--theme dark|light]\n"
                               "                       one line of text drawn by the GUI layer, read back into a PNG",
                               run_gui_text};

}  // namespace
