// Where the program keeps its per-user files and where it saves captures, with the profile
// suffix that lets independent copies of the program run side by side for one user. The
// environment is read anew on every call; nothing is cached and no folder is created here.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/config/config.hpp"

namespace qm::config {

// "" or "-" followed by the ASCII letters, digits, "-" and "_" of QUILLMARK_PROFILE (at most 32
// of them); a value that is not valid UTF-8 gives "".
std::string profile_suffix();

// The folder of config.toml and the log: $APPDATA when set, else $XDG_CONFIG_HOME (an absolute
// path), else $HOME/.config, else "."; joined with "Quillmark" plus the profile suffix.
std::filesystem::path data_dir();

// data_dir() / "config.toml".
std::filesystem::path config_path();

// The save folder: history.folder trimmed and with its %NAME% references expanded, or when that
// is empty the user's profile folder ($USERPROFILE, else $HOME, else ".") joined with "Pictures"
// and "Quillmark" plus the profile suffix. A history.folder that expands to a relative path (an
// unset variable, say) is not used, so nothing is saved relative to the working folder: the
// default folder is used instead and a warning says why.
std::filesystem::path save_root(const Config& config);

// Expands %NAME% references left to right: a set variable whose value is valid UTF-8 replaces the
// reference; an unset one leaves it as written; a lone "%" or "%%" stays a plain "%".
std::string expand_env_refs(std::string_view text);

}  // namespace qm::config
