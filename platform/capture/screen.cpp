// The public screen captures over the program's capture service.
#include "platform/capture/screen.hpp"

#include "platform/capture/monitors.hpp"
#include "platform/capture/session.hpp"

namespace qm::capture {

CaptureService& service() {
    static CaptureService s(make_x11_backend());
    return s;
}

Result<Rgba> read_screen_rect(PxRect rect, bool live) { return service().read_screen_rect(rect, live); }

Result<Rgba> capture_rect(PxRect rect, bool with_cursor) {
    if (rect.w <= 0 || rect.h <= 0) return Error("capture rect is empty");
    Rgba img = QM_TRY(read_screen_rect(rect, false));
    if (with_cursor)
        if (auto shot = cursor_shot()) draw_cursor(img, rect.x, rect.y, *shot);
    return img;
}

Result<Rgba> capture_rect_gdi(PxRect rect, bool with_cursor) {
    if (rect.w <= 0 || rect.h <= 0) return Error("capture rect is empty");
    Rgba img = QM_TRY(grab_gdi(rect));
    if (with_cursor)
        if (auto shot = cursor_shot()) draw_cursor(img, rect.x, rect.y, *shot);
    return img;
}

Result<DesktopGrab> capture_desktop(bool with_cursor) {
    DesktopGrab g;
    g.rect = monitors::virtual_desktop_rect();
    if (g.rect.w <= 0 || g.rect.h <= 0) return Error("no monitors found");
    if (auto pos = pointer_position()) {
        g.cursor_pos[0] = pos->first;
        g.cursor_pos[1] = pos->second;
    }
    g.image = QM_TRY(read_screen_rect(g.rect, false));
    g.cursor = cursor_shot();
    if (with_cursor && g.cursor) {
        draw_cursor(g.image, g.rect.x, g.rect.y, *g.cursor);
        g.cursor_drawn = true;
    }
    return g;
}

}  // namespace qm::capture
