// The PrintScreen takeover's bookkeeping: per profile, the key is free (no saved value) or held
// (saved value present). Named profiles leave the setting alone on hand-back while another
// profile may still rely on it.
#include "platform/keys/printscreen_takeover.hpp"

#include <fmt/core.h>

#include <optional>
#include <string>
#include <variant>

#include "core/base/log.hpp"
#include "core/config/folders.hpp"
#include "platform/keystore/keystore.hpp"
#include "platform/system/system.hpp"

namespace qm::system {

namespace {

// The desktop setting and the saved values are per user, not per profile: every profile reads
// and writes the one store of the default profile's data folder, so a named profile sees what
// the default profile saved.
keystore::KeyStore user_store() {
    return keystore::KeyStore(config::data_dir().parent_path() / "Quillmark" / "keystore.txt");
}

std::optional<uint32_t> read_dword(std::string_view subkey, std::string_view name) {
    auto v = user_store().get(subkey, name);
    if (!v || !*v) return std::nullopt;
    if (auto* d = std::get_if<uint32_t>(&**v)) return *d;
    return std::nullopt;
}

Status write_dword(std::string_view subkey, std::string_view name, uint32_t value) {
    return user_store().set(subkey, name, value).context(fmt::format("registry write {}\\{}", subkey, name));
}

Status delete_value(std::string_view subkey, std::string_view name) {
    return user_store().remove(subkey, name).context(fmt::format("registry delete {}\\{}", subkey, name));
}

}  // namespace

Result<bool> set_printscreen_takeover(bool take) {
    if (package_family()) return false;
    const auto cur = read_dword(kPrintScreenSubkey, kPrintScreenValue);
    const std::string suffix = config::profile_suffix();
    const std::string own = kSavedValue + suffix;
    const auto saved = read_dword(kSavedSubkey, own);

    if (take) {
        if (!saved) QM_TRY(write_dword(kSavedSubkey, own, cur.value_or(kSettingAbsent)));
        if (cur && *cur == 0) return false;
        QM_TRY(write_dword(kPrintScreenSubkey, kPrintScreenValue, 0));
        return true;
    }

    if (!saved) return false;
    if (!suffix.empty()) {
        const auto default_saved = read_dword(kSavedSubkey, kSavedValue);
        if (!(cur && *cur == 0 && !default_saved)) {
            log::info("quillmark_platform::system", "PrintScreen left as is: another Quillmark profile holds it");
            QM_TRY(delete_value(kSavedSubkey, own));
            return false;
        }
    }
    bool changed;
    if (*saved == kSettingAbsent) {
        QM_TRY(delete_value(kPrintScreenSubkey, kPrintScreenValue));
        changed = cur.has_value();
    } else {
        QM_TRY(write_dword(kPrintScreenSubkey, kPrintScreenValue, *saved));
        changed = !cur || *cur != *saved;
    }
    QM_TRY(delete_value(kSavedSubkey, own));
    return changed;
}

}  // namespace qm::system
