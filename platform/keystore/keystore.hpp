// Saved values that other systems keep in a registry: a small typed key store, one text file in
// the data folder. Values are numbers (unsigned 32-bit) or texts, grouped under subkeys; names
// of subkeys and values compare without regard to ASCII letter case. Every change rewrites the
// file atomically under a lock, so concurrent processes never lose each other's values.
//
// File layout, one entry a line:
//   ["Software\\QuillMark"]
//   "PrevPrintScreenSnipping" = dword:1
//   "Label" = sz:"text with \"quotes\""
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/result.hpp"

namespace qm::keystore {

using Value = std::variant<std::uint32_t, std::string>;

class KeyStore {
public:
    explicit KeyStore(std::filesystem::path path) : path_(std::move(path)) {}
    // The store in the data folder: data_dir / "keystore.txt".
    static KeyStore user();

    // The value, none when the subkey or value is missing; an error when the file cannot be read.
    Result<std::optional<Value>> get(std::string_view subkey, std::string_view name) const;
    Status set(std::string_view subkey, std::string_view name, const Value& value) const;
    // Removing a value that does not exist succeeds.
    Status remove(std::string_view subkey, std::string_view name) const;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace qm::keystore

namespace qm::util {

// Where a value is read from. There is no machine-wide store: LocalMachine reads find nothing.
enum class RegRoot { CurrentUser, LocalMachine };

// Writes a number under the user's store. Error: "registry write {subkey}\{name}: {cause}".
Status reg_write_dword(std::string_view subkey, std::string_view name, std::uint32_t value);
// Deletes a value (success when it is missing). Error: "registry delete {subkey}\{name}: {cause}".
Status reg_delete_value(std::string_view subkey, std::string_view name);
// A number; none when missing, of another type or unreadable.
std::optional<std::uint32_t> reg_read_dword(RegRoot root, std::string_view subkey, std::string_view name);
// A text; none when missing, of another type or unreadable.
std::optional<std::string> reg_read_string(RegRoot root, std::string_view subkey, std::string_view name);

}  // namespace qm::util
