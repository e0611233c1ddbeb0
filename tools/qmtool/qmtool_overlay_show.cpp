// qmtool overlay show: one overlay session on screen over an image taken as the frozen desktop,
// with the real clipboard, acting as a small shell: it prints the session's commands as
// `qmtool overlay run` does, puts a copy's flattened picture on the clipboard and, once the
// session closed, serves it until it was taken or 30 s passed.
//
//   overlay show IMAGE [--start capture|edit|purpose:N] [--light] [--ocr] [--windows]
//
// --light shows the light look; --ocr gives the session the Tesseract engine; --windows hands
// the session the desktop's windows, so hovering snaps to them and to their elements (the image
// then stands for the desktop at its origin).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "app/a11y/bridge.hpp"
#include "app/gui/loop.hpp"
#include "app/overlay/host/editor_window.hpp"
#include "app/overlay/host/overlay_window.hpp"
#include "app/theme/theme.hpp"
#include "core/image/codec.hpp"
#include "platform/capture/monitors.hpp"
#include "platform/capture/windows_enum.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "platform/ocr/ocr.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace qmtool {

std::string overlay_command_line(const qm::ShellCommand& c);

namespace {

using namespace qm;
using namespace qm::overlay;

constexpr const char* kUsage = "usage: overlay show IMAGE [--start capture|edit|purpose:N] [--light] [--ocr] [--windows]";

class ShowApp final : public gui::App {
public:
    ShowApp(OverlayStart start, std::shared_ptr<const fonts::Fonts> fonts, std::vector<MonitorInfo> monitors,
            bool& copied, std::shared_ptr<OcrBackend> ocr)
        : shell_(std::move(fonts)), copied_(copied) {
        shell_.ocr_backend = std::move(ocr);
        ports_.monitor_list = monitors;
        if (std::holds_alternative<OverlayStart::Edit>(start.kind)) {
            ov_.emplace(std::move(start), editor_shell_, ports_);
            editor_.emplace(*ov_, ports_, monitors.front().rect);
        } else {
            ov_.emplace(std::move(start), shell_, ports_);
            window_.emplace(*ov_, ports_);
        }
    }

    void frame_ui(gui::Context& ctx) override {
        if (!window_ && !editor_) return;
        const bool closed = window_ ? shell::show_hosted_window<ShellPort>(ctx, shell_, *window_, native_, false)
                                    : shell::show_hosted_window<ShellPort>(ctx, shell_, *editor_, native_, true);
        report();
        if (closed || ov_->close) {
            window_.reset();
            editor_.reset();
            native_ = {};
            ctx.request_exit();
        }
    }

private:
    void report() {
        for (; seen_ < shell_.outbox.size(); ++seen_) {
            const ShellCommand& c = shell_.outbox[seen_];
            // A copy's picture is on the clipboard before its command is told: a reader of the
            // output that reads the clipboard on the line finds the picture there.
            const auto* done = std::get_if<cmd::CaptureDone>(&c);
            if (done && done->output->action && *done->output->action == FinishAction::Copy) {
                auto formats = clipboard::image_formats(done->output->flattened, std::nullopt);
                Status put = formats ? clipboard::put_formats(std::move(*formats)) : Status(formats.error());
                if (put) copied_ = true;
                else std::fprintf(stderr, "qmtool: clipboard: %s\n", put.error().to_string().c_str());
            }
            std::printf("%s\n", overlay_command_line(c).c_str());
            std::fflush(stdout);
        }
    }

    BasicShell shell_;
    host::EditorShell editor_shell_{shell_};
    host::HostPorts ports_;
    std::optional<Overlay> ov_;
    std::optional<host::OverlayWindow> window_;
    std::optional<host::EditorWindow> editor_;
    shell::NativeWindowState native_;
    std::size_t seen_ = 0;
    bool& copied_;
};

}  // namespace

int overlay_show(Args raw) {
    ArgList args(raw);
    std::string start = "capture";
    args.option("--start", start);
    const bool light = args.flag("--light");
    const bool with_windows = args.flag("--windows");
    std::shared_ptr<OcrBackend> ocr_engine;
    if (args.flag("--ocr")) {
        auto engine = ocr::TesseractOcr::new_();
        if (!engine) {
            std::fprintf(stderr, "qmtool: %s\n", engine.error().to_string().c_str());
            return 1;
        }
        ocr_engine = std::move(engine).value();
    }
    if (args.missing_value || args.positional().size() != 1) return usage_error(kUsage);
    auto image = image::load_file(args.positional()[0]);
    if (!image) {
        std::fprintf(stderr, "qmtool: %s\n", image.error().to_string().c_str());
        return 1;
    }
    auto fonts = fonts::Fonts::load();
    if (!fonts) {
        std::fprintf(stderr, "qmtool: %s\n", fonts.error().to_string().c_str());
        return 1;
    }
    auto shared_fonts = std::make_shared<const fonts::Fonts>(std::move(fonts).value());

    OverlayStart s;
    if (start == "edit") {
        // An Editor Window on IMAGE, centred on a 1920x1080 desktop.
        OverlayStart::Edit e;
        e.base = std::move(*image);
        e.doc.base_width = e.base.width();
        e.doc.base_height = e.base.height();
        s.kind = std::move(e);
        s.grab.rect = PxRect{0, 0, 1920, 1080};
        s.grab.image = Rgba::new_(1920, 1080);
    } else {
        if (start.rfind("purpose:", 0) == 0) s.kind = OverlayStart::Purpose{uint8_t(std::atoi(start.c_str() + 8))};
        else if (start != "capture") return usage_error("--start wants capture, edit or purpose:N");
        s.grab.rect = PxRect{0, 0, int32_t(image->width()), int32_t(image->height())};
        s.grab.image = std::move(*image);
        if (with_windows) {
            for (const windows_enum::ZOrderWindow& w : windows_enum::list_window_rects())
                s.zorder.push_back({w.hwnd, w.rect, w.own_process});
            for (windows_enum::WindowInfo& w : windows_enum::list_windows())
                s.windows.push_back({std::move(w.title), std::move(w.app), w.hwnd, w.rect});
        }
    }
    // One monitor the size of the image, at the desktop's scale (as the program's monitors are):
    // the overlay window is made at its size in pixels from the start.
    const std::vector<qm::monitors::Monitor> desk = qm::monitors::list_monitors();
    std::vector<MonitorInfo> monitors{MonitorInfo{s.grab.rect, desk.empty() ? 1.0f : desk.front().scale, true}};

    bool copied = false;  // outlives the application object
    auto st = gui::run_native(
        [&](gui::Context& ctx) -> Result<std::unique_ptr<gui::App>> {
            theme::install(ctx, shared_fonts, !light, theme::kDefaultAccent);
            // The windows' widgets over AT-SPI, as the program exports them.
            ctx.add_plugin(std::make_shared<a11y::Bridge>(atspi::bus_provider("quillmark")));
            return std::unique_ptr<gui::App>(std::make_unique<ShowApp>(std::move(s), shared_fonts, monitors, copied, ocr_engine));
        },
        gui::NativeOptions{"Quillmark", gui::NativeOptions::default_root(), shared_fonts});
    if (!st) {
        std::fprintf(stderr, "qmtool: %s\n", st.error().to_string().c_str());
        return 1;
    }
    // A copied picture, or a colour or code text the session put there, is served a while.
    if (copied || clipboard::is_owner()) clipboard::wait_until_taken(std::chrono::seconds(30));
    return 0;
}

}  // namespace qmtool
