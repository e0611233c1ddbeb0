// Named thread spawner.
#include "core/base/thread.hpp"

#include <atomic>

namespace qm {
namespace {
std::atomic<OsThreadNamer> g_namer{nullptr};
thread_local std::string t_name = "main";
}  // namespace

void install_os_thread_namer(OsThreadNamer namer) { g_namer.store(namer); }

std::string os_thread_name(std::string_view name) {
    if (name.size() <= kOsThreadNameMax) return std::string(name);
    std::size_t n = kOsThreadNameMax;
    // Back up over continuation bytes so a multi-byte character is never cut in half.
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    return std::string(name.substr(0, n));
}

void set_current_thread_name(std::string name) {
    if (auto namer = g_namer.load()) namer(os_thread_name(name).c_str());
    t_name = std::move(name);
}

const std::string& current_thread_name() { return t_name; }

std::thread spawn_named(std::string name, std::function<void()> fn) {
    return std::thread([name = std::move(name), fn = std::move(fn)]() mutable {
        set_current_thread_name(std::move(name));
        fn();
    });
}

}  // namespace qm
