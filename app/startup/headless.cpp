// Headless jobs: a capture written to the file named on the command line, or an image's text.
#include "app/startup/headless.hpp"

#include "app/capture_ops/capture_ops.hpp"
#include "core/image/codec.hpp"
#include "platform/capture/monitors.hpp"
#include "platform/capture/screen.hpp"
#include "platform/capture/windows_enum.hpp"
#include "platform/ocr/ocr_cli.hpp"
#include "platform/process/process.hpp"

namespace qm::startup {
namespace {

// The rectangle a headless full capture takes: monitor N (1-based; 0 counts as 1), else the
// monitor under the pointer, else the whole desktop.
Result<PxRect> full_capture_rect(const std::optional<std::uint64_t>& monitor) {
    const auto list = monitors::list_monitors();
    if (monitor) {
        const std::uint64_t index = *monitor == 0 ? 0 : *monitor - 1;
        if (index >= list.size())
            return Error("monitor " + std::to_string(index + 1) + " not found (" + std::to_string(list.size()) +
                         " connected)");
        return list[index].rect;
    }
    const auto pos = capture::pointer_position().value_or(std::pair<int32_t, int32_t>{0, 0});
    if (auto m = monitors::find_monitor_at(list, pos.first, pos.second)) return m->rect;
    return monitors::virtual_desktop_rect();
}

struct Runner {
    Status operator()(const WindowJob& job) const {
        const auto settings = config::Config::load();
        const auto fg = windows_enum::foreground_window();
        std::optional<windows_enum::WindowInfo> info;
        if (fg) info = windows_enum::window_info(*fg);
        if (!info || info->pid == process::current_pid()) return Error("no foreground window");
        Rgba image = QM_TRY(capture_ops::capture_window(settings, *info, job.cursor));
        return cli::save_capture_file(image, job.out);
    }
    Status operator()(const FullJob& job) const {
        const PxRect rect = QM_TRY(full_capture_rect(job.monitor));
        // A PNG without the cursor is encoded straight from the grab's rows: the same file,
        // without a screen's worth of fresh memory in between.
        if (!job.cursor && cli::image_format_for_path(job.out) == ImageFormat::Png) {
            const bool grabbed = QM_TRY(capture::with_screen_rows(rect, [&](const uint8_t* bgrx, std::size_t stride) {
                return cli::save_screen_png(uint32_t(rect.w), uint32_t(rect.h), bgrx, stride, job.out);
            }));
            if (grabbed) return ok();
        }
        Rgba image = QM_TRY(capture::capture_rect_gdi(rect, job.cursor));
        if (image.width() == 0 || image.height() == 0) return Error("monitor rectangle is outside the captured desktop");
        return cli::save_capture_file(image, job.out);
    }
    Status operator()(const OcrJob& job) const { return ocr_cli::print_image_text(job.file); }
};

}  // namespace

Status run_headless_job(const HeadlessJob& job) {
    auto st = std::visit(Runner{}, job);
    // The capture layer's X connections close before the process ends.
    capture::release_connections();
    return st;
}

}  // namespace qm::startup
