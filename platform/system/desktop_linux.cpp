// The desktop's animation setting and per-thread nice values.
#include <gio/gio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/system/system.hpp"

namespace qm::system {

std::optional<bool> desktop_animations_enabled() {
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
