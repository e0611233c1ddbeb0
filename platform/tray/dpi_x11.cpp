// The system DPI for the tray icon's size.
#include "platform/tray/tray.hpp"
#include "platform/x11/x11.hpp"

namespace qm::tray_icon {

double system_dpi() {
    auto dpy = x11::SharedDisplay::acquire();
    if (!dpy) return 96.0;
    return x11::xft_dpi(dpy->get());
}

}  // namespace qm::tray_icon
