// Per-user folders and the profile suffix.
#include "core/config/folders.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/log.hpp"
#include "core/naming/utf8.hpp"

namespace qm::config {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "quillmark_core::config";
constexpr std::size_t kMaxProfileChars = 32;

std::optional<std::string> env(const std::string& name) {
    // No variable can have a name holding "=" or a NUL; the C library would misread such a name.
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos) return std::nullopt;
    if (const char* v = std::getenv(name.c_str())) return std::string(v);
    return std::nullopt;
}

// A variable that is set and not empty.
std::optional<std::string> env_nonempty(const std::string& name) {
    auto v = env(name);
    if (v && v->empty()) v.reset();
    return v;
}

fs::path default_save_root() {
    fs::path base = ".";
    if (auto v = env_nonempty("USERPROFILE"))
        base = *v;
    else if (auto h = env_nonempty("HOME"))
        base = *h;
    return base / "Pictures" / ("Quillmark" + profile_suffix());
}

}  // namespace

std::string profile_suffix() {
    const auto v = env("QUILLMARK_PROFILE");
    if (!v || !utf8::is_valid(*v)) return {};
    std::string kept;
    for (unsigned char c : *v) {
        if (kept.size() == kMaxProfileChars) break;
        // Bytes of multi-byte characters are all >= 0x80, so they are dropped here whole.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
            kept += static_cast<char>(c);
    }
    return kept.empty() ? std::string() : "-" + kept;
}

fs::path data_dir() {
    fs::path base = ".";
    if (auto v = env_nonempty("APPDATA")) {
        base = *v;
    } else if (auto x = env_nonempty("XDG_CONFIG_HOME"); x && fs::path(*x).is_absolute()) {
        // The XDG rules ignore a relative XDG_CONFIG_HOME.
        base = *x;
    } else if (auto h = env_nonempty("HOME")) {
        base = fs::path(*h) / ".config";
    }
    return base / ("Quillmark" + profile_suffix());
}

fs::path config_path() { return data_dir() / "config.toml"; }

std::string expand_env_refs(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t open = text.find('%', i);
        if (open == std::string_view::npos) {
            out += text.substr(i);
            break;
        }
        out += text.substr(i, open - i);
        const std::size_t close = text.find('%', open + 1);
        if (close == std::string_view::npos || close == open + 1) {
            out += '%';
            i = open + 1;
            continue;
        }
        const std::string_view name = text.substr(open + 1, close - open - 1);
        const auto value = env(std::string(name));
        if (value && utf8::is_valid(*value))
            out += *value;
        else
            out += text.substr(open, close - open + 1);
        i = close + 1;
    }
    return out;
}

namespace {
// The warning last given about a relative history folder.
std::mutex g_warned_mu;
std::string g_warned;
}  // namespace

fs::path save_root(const Config& config) {
    const std::string_view folder = utf8::trim(config.history.folder);
    if (folder.empty()) return default_save_root();
    fs::path expanded = expand_env_refs(folder);
    if (expanded.is_absolute()) {
        // A folder of the user's choosing: a later change back to a relative one warns again.
        std::lock_guard lock(g_warned_mu);
        g_warned.clear();
        return expanded;
    }
    fs::path fallback = default_save_root();
    // Every window and job that needs the folder asks for it, some at every redraw: the warning
    // comes once when the setting is read or changed to this value.
    std::string warning = fmt::format("history folder {} expands to the relative path {}; saving to {} instead",
                                      utf8::to_lossy(folder), utf8::to_lossy(expanded.native()), utf8::display(fallback));
    std::lock_guard lock(g_warned_mu);
    if (g_warned != warning) {
        log::warn(kLogTarget, "{}", warning);
        g_warned = std::move(warning);
    }
    return fallback;
}

}  // namespace qm::config
