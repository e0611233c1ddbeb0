// The native event loop.
#include "app/gui/loop.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/gui/glfw_backend.hpp"
#include "core/base/log.hpp"
#include "core/fonts/fonts.hpp"

namespace qm::gui {

ViewportDesc NativeOptions::default_root() {
    ViewportDesc d;
    d.title = "QuillMark.Root";
    d.position = PtF{-32000, -32000};
    d.inner_size = PtF{1, 1};
    d.decorations = false;
    d.resizable = false;
    d.taskbar = false;
    d.active = false;
    d.visible = false;
    return d;
}

Status run_native(const AppCreator& creator, NativeOptions options) {
    Context ctx;
    if (options.fonts) {
        ctx.fonts().set_definitions(FontDefinitions::from_fonts(*options.fonts));
        ctx.fonts().add_fallback_hook(fallback_hook(options.fonts));
    }
    auto backend = QM_TRY_CTX(GlfwBackend::create(ctx, options.root), "start the GUI");
    auto registry = std::make_unique<ViewportRegistry>(ctx, *backend);
    auto scheduler = ctx.repaint_handle();
    scheduler->set_waker(&GlfwBackend::post_empty_event);

    // The first frame builds the font atlas (and its texture) before the app exists, so that
    // the creator may already measure text.
    ctx.begin_frame();
    auto app = QM_TRY_CTX(creator(ctx), "create the application");
    ctx.request_repaint(RepaintCause::here("first frame"));

    const auto interval = app->auto_save_interval();
    double next_save = interval ? ctx.time() + *interval : std::numeric_limits<double>::infinity();
    for (;;) {
        const double due = std::min(scheduler->next_due(), next_save);
        const double now = ctx.time();
        if (due > now) {
            backend->wait_events(due - now);
            // Only a wait that ended before its time was ended by an event (a new Xft.dpi among
            // them); one that timed out leaves the scale to the once-a-second look.
            backend->refresh_scale(ctx.time() < due);
            continue;  // look at the requests again: the wait may have ended for anything
        }
        if (now >= next_save) {
            app->save(ctx);
            next_save = now + *interval;
        }
        if (scheduler->next_due() > now) continue;
        // A window that repaints every frame never waits: take the events that came meanwhile.
        backend->wait_events(0);
        backend->refresh_scale(false);
        ctx.begin_frame();
        if (run_frame(ctx, *app, options.root)) break;
    }
    log::info("quillmark::gui", "{}: the event loop ends", options.app_name);
    app->on_exit(ctx);
    app.reset();
    scheduler->set_waker({});
    registry.reset();
    ctx.textures().collect();
    return ok();
}

}  // namespace qm::gui
