// Named threads: every job runs on one fresh thread with a lower-case hyphenated name
// ("capture-save"). The full name is kept for logs; the OS name is cut to what the system takes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace qm {

// The longest OS thread name, in bytes (Linux takes 15 plus the terminator).
inline constexpr std::size_t kOsThreadNameMax = 15;

// Starts `fn` on a new thread named `name`. The thread is returned joinable.
std::thread spawn_named(std::string name, std::function<void()> fn);

// Starts `fn` on a new thread named `name` that is never joined (a window's short worker); false
// when the system refuses, logged at error level as "could not start worker {name}: {error}".
bool spawn_worker(const std::string& name, std::function<void()> fn);

// Runs job(0) ... job(count - 1) on up to `threads` threads, the caller's among them and the
// others fresh ones named `name`, each taking the next job not yet taken; returns when every
// job has ended. For one call's share-out of pure work (filter trials, image rows).
void run_jobs(std::size_t count, unsigned threads, const std::string& name, const std::function<void(std::size_t)>& job);

// The threads such a call may take: the machine's, at most `cap`.
unsigned worker_count(unsigned cap = 8);

// The full name of the calling thread as given to spawn_named (or set_current_thread_name);
// "main" for a thread that was never named.
const std::string& current_thread_name();
void set_current_thread_name(std::string name);

// `name` cut to at most kOsThreadNameMax bytes without splitting a UTF-8 sequence.
std::string os_thread_name(std::string_view name);

// The platform layer installs the call that names the calling OS thread; until then OS names
// are left as they are.
using OsThreadNamer = void (*)(const char* name);
void install_os_thread_namer(OsThreadNamer namer);

}  // namespace qm
