// Taking the PrintScreen key from the desktop's own screenshot setting and handing it back
// exactly as it was. The setting and the value it had before this profile first took the key
// live in the key store, so a program that crashed while holding the key restores the first
// saved value at its next hand-back.
#pragma once

#include <cstdint>

#include "core/base/result.hpp"

namespace qm::system {

// The setting's place and the saved value's place in the key store.
inline constexpr const char* kPrintScreenSubkey = "Control Panel\\Keyboard";
inline constexpr const char* kPrintScreenValue = "PrintScreenKeyForSnippingEnabled";
inline constexpr const char* kSavedSubkey = "Software\\QuillMark";
inline constexpr const char* kSavedValue = "PrevPrintScreenSnipping";
// Both live in the default profile's key store, shared by every profile of the user.
// Saved when the setting was absent before the first takeover.
inline constexpr uint32_t kSettingAbsent = 0xFFFFFFFF;

// take = true takes the key, false hands it back. Returns whether the setting was written or
// deleted by this call.
Result<bool> set_printscreen_takeover(bool take);

}  // namespace qm::system
