// The desktop's text scale and high contrast, read over the settings portal and cached per
// thread for a second.
#include <chrono>
#include <cmath>

#include "app/a11y/a11y.hpp"
#include "platform/shell/session_bus.hpp"

namespace qm::a11y {

namespace {
constexpr int kPortalTimeoutMs = 100;

// Takes whichever numeric alternative the portal value holds and converts it to T. A missing
// value, or one of another type such as a bool, gives nothing.
template <class T>
std::optional<T> number(const std::optional<system::bus::PortalValue>& v) {
    if (!v) return std::nullopt;
    if (auto* d = std::get_if<double>(&*v)) return T(*d);
    if (auto* u = std::get_if<uint64_t>(&*v)) return T(*u);
    // Without the sign test, -1 read as uint64_t would become 18446744073709551615. For a double
    // it stays -1.0.
    if (auto* i = std::get_if<int64_t>(&*v)) return *i < 0 && std::is_unsigned_v<T> ? std::nullopt : std::optional<T>(T(*i));
    return std::nullopt;
}
}  // namespace

DesktopReading read_desktop() {
    static constexpr system::bus::PortalKey kKeys[] = {
        {"org.gnome.desktop.interface", "text-scaling-factor"},
        {"org.freedesktop.appearance", "contrast"},
        {"org.gnome.desktop.a11y.interface", "high-contrast"},
        {"org.freedesktop.appearance", "color-scheme"},
    };
    // The results are read by position, so v[0] to v[3] must follow the order of kKeys.
    const auto v = system::bus::portal_read(kKeys, kPortalTimeoutMs);
    DesktopReading r;
    r.text_scaling = number<double>(v[0]);
    r.contrast = number<uint64_t>(v[1]);
    if (v[2])
        if (auto* b = std::get_if<bool>(&*v[2])) r.high_contrast = *b;
    r.color_scheme = number<uint64_t>(v[3]);
    return r;
}

// The colours are positional: both lists must keep the field order of SystemColours.
SystemColours high_contrast_colours(bool dark) {
    if (dark)
        return {{0, 0, 0}, {255, 255, 255}, {0, 0, 0}, {255, 255, 255},
                {0x1A, 0xEB, 0xFF}, {0, 0, 0}, {0xA6, 0xA6, 0xA6}, {0xFF, 0xFF, 0x00}};
    return {{255, 255, 255}, {0, 0, 0}, {255, 255, 255}, {0, 0, 0},
            {0x1A, 0x4F, 0xB5}, {255, 255, 255}, {0x59, 0x59, 0x59}, {0x00, 0x00, 0xCC}};
}

SystemA11yPrefs prefs_from(const DesktopReading& r) {
    SystemA11yPrefs p;
    // A NaN would pass through both max and min unchanged, hence the finite test. A factor of 0.8
    // becomes 1.0, 1.5 stays, and 3.0 becomes 2.25.
    if (r.text_scaling && std::isfinite(*r.text_scaling))
        p.text_scale = std::min(std::max(float(*r.text_scaling), 1.0f), 2.25f);
    // Either setting is enough to turn high contrast on. A missing colour scheme counts as light.
    const bool high = (r.contrast && *r.contrast == 1) || (r.high_contrast && *r.high_contrast);
    if (high) p.high_contrast = high_contrast_colours(r.color_scheme && *r.color_scheme == 1);
    return p;
}

SystemA11yPrefs system_prefs_with(double now, const std::function<DesktopReading()>& read) {
    struct Cached {
        double at;
        SystemA11yPrefs prefs;
    };
    // One slot per thread, whatever `read` is passed: after a reading at 10.0, a call at 10.9 does
    // not run `read`, and one at 11.0 does.
    thread_local std::optional<Cached> cache;
    // Less than one whole second since the reading (or a clock that went back) keeps it.
    if (cache && now - cache->at < 1.0) return cache->prefs;
    cache = Cached{now, prefs_from(read())};
    return cache->prefs;
}

SystemA11yPrefs system_prefs() {
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    return system_prefs_with(now, read_desktop);
}

}  // namespace qm::a11y
