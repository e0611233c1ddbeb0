// The desktop's animation setting and per-thread nice values.
#include <gio/gio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "core/base/log.hpp"
#include "platform/process/process.hpp"
#include "platform/system/system.hpp"

namespace qm::system {

std::optional<bool> desktop_animations_enabled() {
    // Said once until a read works again: the logo asks at every start of its animation.
    static std::atomic<bool> reported{false};
    if (auto room = process::room_for_glib(); !room) {
        if (!reported.exchange(true))
            log::warn("quillmark_platform::system", "the desktop's animation setting is not read: {}",
                      room.error().to_string());
        return std::nullopt;
    }
    reported.store(false);
    // g_settings_new aborts on an unknown schema: look the schema and key up first.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return std::nullopt;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (!schema) return std::nullopt;
    const bool has_key = g_settings_schema_has_key(schema, "enable-animations");
    g_settings_schema_unref(schema);
    if (!has_key) return std::nullopt;
    GSettings* settings = g_settings_new("org.gnome.desktop.interface");
    const bool on = g_settings_get_boolean(settings, "enable-animations");
    g_object_unref(settings);
    return on;
}

void set_thread_nice(int nice) {
    // On Linux the nice value belongs to the thread (its task id); a refused change is ignored.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    (void)::setpriority(PRIO_PROCESS, tid, nice);
}

}  // namespace qm::system
