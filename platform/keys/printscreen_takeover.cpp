// The Print key takeover: the desktop's screenshot shortcuts through GSettings, the earlier
// accelerators per profile in the key store. Per profile the key is free (no saved values) or
// held (saved values present). Named profiles leave the shortcuts alone on hand-back while
// another profile may still rely on them.
#include "platform/keys/printscreen_takeover.hpp"

#include <fmt/core.h>
#include <gio/gio.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/base/log.hpp"
#include "core/config/folders.hpp"
#include "platform/keystore/keystore.hpp"

namespace qm::system {

namespace {

constexpr const char* kTarget = "quillmark_platform::system";

using Accels = std::vector<std::string>;

// The saved values are per user, not per profile: every profile reads and writes the one store
// of the default profile's data folder, so a named profile sees what the default profile saved.
keystore::KeyStore user_store() {
    return keystore::KeyStore(config::data_dir().parent_path() / "Quillmark" / "keystore.txt");
}

struct SettingsUnref {
    void operator()(GSettings* s) const { g_object_unref(s); }
};
using SettingsPtr = std::unique_ptr<GSettings, SettingsUnref>;

// The desktop's settings of `schema_id` with the screenshot keys it has; none when the schema is
// not installed. The schema is looked up first: creating settings of an unknown schema aborts.
struct Shortcuts {
    SettingsPtr settings;
    std::vector<std::string> keys;
};
std::optional<Shortcuts> open_shortcuts(std::string_view schema_id) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return std::nullopt;
    const std::string id(schema_id);
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, id.c_str(), TRUE);
    if (!schema) return std::nullopt;
    Shortcuts out;
    for (std::string_view key : kScreenshotKeys) {
        const std::string k(key);
        if (!g_settings_schema_has_key(schema, k.c_str())) continue;
        GSettingsSchemaKey* sk = g_settings_schema_get_key(schema, k.c_str());
        const bool list = g_variant_type_equal(g_settings_schema_key_get_value_type(sk), G_VARIANT_TYPE_STRING_ARRAY);
        g_settings_schema_key_unref(sk);
        if (list) out.keys.push_back(k);
    }
    out.settings.reset(g_settings_new_full(schema, nullptr, nullptr));
    g_settings_schema_unref(schema);
    return out;
}

Accels get_accels(GSettings* s, const std::string& key) {
    Accels out;
    gchar** v = g_settings_get_strv(s, key.c_str());
    for (gchar** p = v; p && *p; ++p) out.emplace_back(*p);
    g_strfreev(v);
    return out;
}

Status set_accels(GSettings* s, std::string_view schema_id, const std::string& key, const Accels& accels) {
    std::vector<const gchar*> v;
    for (const auto& a : accels) v.push_back(a.c_str());
    v.push_back(nullptr);
    if (!g_settings_set_strv(s, key.c_str(), v.data()))
        return Error(fmt::format("writing {} {}: the setting is not writable", schema_id, key));
    return ok();
}

// The list as GVariant text and back; a text that does not parse as a list of strings is none.
std::string to_text(const Accels& accels) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_STRING_ARRAY);
    for (const auto& a : accels) g_variant_builder_add(&b, "s", a.c_str());
    GVariant* v = g_variant_ref_sink(g_variant_builder_end(&b));
    gchar* text = g_variant_print(v, TRUE);
    std::string out(text);
    g_free(text);
    g_variant_unref(v);
    return out;
}
std::optional<Accels> from_text(const std::string& text) {
    GVariant* v = g_variant_parse(G_VARIANT_TYPE_STRING_ARRAY, text.c_str(), nullptr, nullptr, nullptr);
    if (!v) return std::nullopt;
    Accels out;
    gsize n = 0;
    const gchar** strs = g_variant_get_strv(v, &n);
    for (gsize i = 0; i < n; ++i) out.emplace_back(strs[i]);
    g_free(strs);
    g_variant_unref(v);
    return out;
}

Accels without_print(const Accels& accels) {
    Accels out;
    for (const auto& a : accels)
        if (!accelerator_on_print(a)) out.push_back(a);
    return out;
}

// A saved list; unreadable or malformed counts as absent.
std::optional<Accels> read_saved(const std::string& name) {
    auto v = user_store().get(kSavedSubkey, name);
    if (!v || !*v) return std::nullopt;
    if (auto* text = std::get_if<std::string>(&**v)) return from_text(*text);
    return std::nullopt;
}

Status write_saved(const std::string& name, const Accels& accels) {
    return user_store().set(kSavedSubkey, name, to_text(accels)).context(fmt::format("saving {}", name));
}

Status delete_saved(const std::string& name) {
    return user_store().remove(kSavedSubkey, name).context(fmt::format("deleting saved {}", name));
}

Result<bool> take_keys(Shortcuts& sc, std::string_view schema_id, const std::string& suffix) {
    bool changed = false;
    for (const auto& key : sc.keys) {
        const Accels cur = get_accels(sc.settings.get(), key);
        const std::string own = key + suffix;
        // Kept from before the first takeover, across later takeovers and a crash.
        if (!read_saved(own)) QM_TRY(write_saved(own, cur));
        const Accels taken = without_print(cur);
        if (taken == cur) continue;
        QM_TRY(set_accels(sc.settings.get(), schema_id, key, taken));
        changed = true;
    }
    return changed;
}

Result<bool> hand_back_keys(Shortcuts& sc, std::string_view schema_id, const std::string& suffix) {
    bool changed = false, left_alone = false;
    for (const auto& key : sc.keys) {
        const std::string own = key + suffix;
        const auto saved = read_saved(own);
        if (!saved) continue;  // this profile holds nothing here
        const Accels cur = get_accels(sc.settings.get(), key);
        const bool as_taken = cur == without_print(*saved);
        if (!suffix.empty() && !(as_taken && !read_saved(key))) {
            left_alone = true;
        } else if (!as_taken) {
            log::info(kTarget, "the desktop's {} shortcut changed while PrintScreen was taken; kept as it is", key);
        } else if (cur != *saved) {
            QM_TRY(set_accels(sc.settings.get(), schema_id, key, *saved));
            changed = true;
        }
        QM_TRY(delete_saved(own));
    }
    if (left_alone) log::info(kTarget, "PrintScreen left as is: another Quillmark profile holds it");
    return changed;
}

}  // namespace

bool accelerator_on_print(std::string_view accelerator) {
    const auto close = accelerator.rfind('>');
    std::string_view key = close == std::string_view::npos ? accelerator : accelerator.substr(close + 1);
    while (!key.empty() && key.front() == ' ') key.remove_prefix(1);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    if (key.size() != 5) return false;
    for (std::size_t i = 0; i < 5; ++i)
        if ((key[i] | 0x20) != "print"[i]) return false;
    return true;
}

Result<bool> set_printscreen_takeover(bool take) { return set_printscreen_takeover(take, kScreenshotSchema); }

Result<bool> set_printscreen_takeover(bool take, std::string_view schema_id) {
    auto sc = open_shortcuts(schema_id);
    if (!sc) {
        log::debug(kTarget, "no desktop screenshot shortcuts ({} is not installed); PrintScreen left to the desktop",
                   schema_id);
        return false;
    }
    const std::string suffix = config::profile_suffix();
    auto r = take ? take_keys(*sc, schema_id, suffix) : hand_back_keys(*sc, schema_id, suffix);
    g_settings_sync();  // the desktop sees the change before the hotkeys are grabbed
    return r;
}

std::optional<bool> desktop_binds_printscreen() {
    auto sc = open_shortcuts(kScreenshotSchema);
    if (!sc) return std::nullopt;
    for (const auto& key : sc->keys)
        for (const auto& a : get_accels(sc->settings.get(), key))
            if (accelerator_on_print(a)) return true;
    return false;
}

}  // namespace qm::system
