// Facts about processes that start-up, the log and the single-instance check need: ids, the
// running executable, how long ago this process was created, its private memory, waiting for
// another process to end, the environment, and the OS thread namer.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::process {

std::uint32_t current_pid();
std::uint32_t current_uid();

// Gives qm::spawn_named the system call that names the calling OS thread; done at process entry.
void install_thread_namer();

// Milliseconds since the system created this process (0 when unknown).
double age_ms();

// Private (anonymous resident) memory of this process in bytes; 0 when unknown.
std::uint64_t private_memory_bytes();

// The path of the running executable, and of another process's executable; none when it cannot
// be read.
std::optional<std::filesystem::path> exe_path();
std::optional<std::filesystem::path> exe_path_of(std::uint32_t pid);

// True while a process with this id exists and has not ended (a process that has ended but not
// been reaped by its parent counts as ended).
bool is_running(std::uint32_t pid);

enum class WaitResult { Exited, TimedOut, NoProcess };
// Waits for another process (not necessarily a child) to end, for at most `timeout`.
WaitResult wait_for_exit(std::uint32_t pid, std::chrono::milliseconds timeout);

// The environment: a value (none when unset), set and remove.
std::optional<std::string> env(const char* name);
void set_env(const char* name, const std::string& value);
void unset_env(const char* name);

// Makes sure standard input, output and error are open, so that no file the program opens later
// takes their numbers and receives text meant for the terminal.
void ensure_std_streams();

}  // namespace qm::process
