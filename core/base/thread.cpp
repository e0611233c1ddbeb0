// Named thread spawner.
#include "core/base/thread.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <vector>

#include "core/base/log.hpp"

namespace qm {
namespace {
std::atomic<OsThreadNamer> g_namer{nullptr};
// Each thread has its own copy, so reading or setting it needs no lock.
thread_local std::string t_name = "main";
}  // namespace

void install_os_thread_namer(OsThreadNamer namer) { g_namer.store(namer); }

std::string os_thread_name(std::string_view name) {
    if (name.size() <= kOsThreadNameMax) return std::string(name);
    // name[n] is the first byte dropped, so the cut is good once that byte starts a character.
    // With 14 ASCII letters followed by a two-byte character, name[15] is a continuation byte and
    // n falls to 14.
    std::size_t n = kOsThreadNameMax;
    // Back up over continuation bytes so a multi-byte character is never cut in half.
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    return std::string(name.substr(0, n));
}

void set_current_thread_name(std::string name) {
    // Must run before the move below empties name. The C string lives only until the namer
    // returns.
    if (auto namer = g_namer.load()) namer(os_thread_name(name).c_str());
    t_name = std::move(name);
}

const std::string& current_thread_name() { return t_name; }

std::thread spawn_named(std::string name, std::function<void()> fn) {
    // mutable lets the body move the captured name out.
    return std::thread([name = std::move(name), fn = std::move(fn)]() mutable {
        set_current_thread_name(std::move(name));
        fn();
    });
}

bool spawn_worker(const std::string& name, std::function<void()> fn) {
    // The std::thread constructor throws std::system_error when no thread can be started.
    try {
        spawn_named(name, std::move(fn)).detach();
        return true;
    } catch (const std::system_error& e) {
        log::error("quillmark::toast::ui_common", "could not start worker {}: {}", name, e.what());
        return false;
    }
}

void run_jobs(std::size_t count, unsigned threads, const std::string& name, const std::function<void(std::size_t)>& job) {
    // fetch_add hands out each index once, whichever thread asks; a thread stops at its first
    // index past the end.
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) job(i);
    };
    std::vector<std::thread> helpers;
    // The caller is one of the threads: 3 jobs and 8 threads give 2 helpers. Zero jobs are handled
    // apart because 0 - 1 would wrap.
    const std::size_t extra = count == 0 ? 0 : std::min<std::size_t>(std::max(threads, 1u), count) - 1;
    for (std::size_t t = 0; t < extra; ++t) helpers.push_back(spawn_named(name, work));
    work();
    // The helpers use next and job by reference, so they must end before this call returns.
    for (auto& t : helpers) t.join();
}

// hardware_concurrency may return 0, which becomes 1.
unsigned worker_count(unsigned cap) { return std::clamp(std::thread::hardware_concurrency(), 1u, std::max(cap, 1u)); }

}  // namespace qm
