// The tray's desktop on this machine.
#include "app/tray/tray.hpp"
#include "app/hotkeys/bridge.hpp"
#include "platform/system/system.hpp"

namespace qm::tray {

namespace {

// Forwards the tray's needs to the platform calls and holds no state, so the tray code can be
// given another TrayDesktop instead.
class SystemTrayDesktop final : public TrayDesktop {
public:
    double system_dpi() override { return tray_icon::system_dpi(); }
    // Being packaged means that a package family is found, whatever its name.
    bool packaged() override { return system::package_family().has_value(); }
    Result<std::unique_ptr<tray_icon::TrayIcon>> create_icon(tray_icon::TrayOptions options) override {
        return tray_icon::create_tray_icon(std::move(options));
    }
    // The thread is detached, so the body must own everything it uses.
    Status spawn_thread(std::string name, std::function<void()> body) override {
        return hotkeys::spawn_detached(std::move(name), std::move(body));
    }
    std::string theme_icon() override { return tray_icon::installed_icon_name(); }
};

}  // namespace

std::shared_ptr<TrayDesktop> system_tray_desktop() { return std::make_shared<SystemTrayDesktop>(); }

}  // namespace qm::tray
