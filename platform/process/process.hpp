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
#include <utility>
#include <vector>

#include "core/base/result.hpp"

namespace qm::process {

std::uint32_t current_pid();
std::uint32_t current_uid();

// Gives qm::spawn_named the system call that names the calling OS thread; done at process entry.
void install_thread_namer();

// A write past the file size limit (a shell's `ulimit -f`, a service's `LimitFSIZE=`) then fails
// with "File too large" and is reported as any failed write is, instead of ending the process
// with SIGXFSZ. Every program this process starts, by `spawn` or otherwise, gets the signal's
// usual meaning.
void ignore_file_size_signal();

// The soft limit of open files raised to the hard one: a session often starts programs with a
// soft limit far below what they may have (1024 of 524288), and the instance holds connections,
// pipes, event descriptors and files of many services at once. Gives the soft limit before and
// after (equal when it was already the hard one or could not be raised). The programs this
// process starts with `start_program` (and `spawn`) get the soft limit back that it had: many
// size their tables by it or wait with select(), which cannot take a descriptor above 1023.
struct OpenFileLimit {
    std::uint64_t before = 0, after = 0;
};
OpenFileLimit raise_open_file_limit();

// Whether `count` more descriptors can be opened now; the error says they cannot.
Status room_for_descriptors(int count);
// GLib ends the process when it cannot make the event descriptor of a main context, and each
// D-Bus call it makes, its settings backend's first connection and the accessibility library's
// start make some (five at most, with the files they read): it is entered only with room for
// this many descriptors, so that a process out of them fails that one operation with an error
// instead.
inline constexpr int kGlibDescriptorRoom = 8;
Status room_for_glib();

// Descriptors held back for a step that must still run when the process has used up the rest
// (an answer to a quit, the hand-back of the desktop's keys): `release` frees them just before
// that step, `take` holds them again, as many as are free (the system's reason, 0 when all are
// held). Closed when dropped.
class SpareDescriptors {
public:
    explicit SpareDescriptors(int count) : count_(count) {}
    SpareDescriptors(const SpareDescriptors&) = delete;
    SpareDescriptors& operator=(const SpareDescriptors&) = delete;
    ~SpareDescriptors() { release(); }
    int take();
    void release();
    bool held() const { return !fds_.empty(); }

private:
    int count_;
    std::vector<int> fds_;
};

// Milliseconds since the system created this process (0 when unknown).
double age_ms();

// Private (anonymous resident) memory of this process in bytes; 0 when unknown.
std::uint64_t private_memory_bytes();

// The path of the running executable, and of another process's executable; none when it cannot
// be read.
std::optional<std::filesystem::path> exe_path();
std::optional<std::filesystem::path> exe_path_of(std::uint32_t pid);

// Replaces this process with `program`, which gets `argv` (null-terminated, its own name first,
// as this process was given it) and this process's environment. Returns only when the program
// could not be started, with the reason.
Error exec(const std::filesystem::path& program, char* const* argv);

// Asks the C library of the program this process is about to exec to take its heap in large
// pages, grown a large step at a time, by the variable the library reads at start; a setting
// already there for either is kept. For a short job that touches some hundred megabytes of fresh
// heap at once, where the first touch of each small page would be a fault of its own.
void prefer_large_heap_pages();

// True while a process with this id exists and has not ended (a process that has ended but not
// been reaped by its parent counts as ended).
bool is_running(std::uint32_t pid);
// When a running process started (clock ticks after boot); none when it is not running. With the
// id, it names one process for good: an id used again by a later process has a later start.
std::optional<std::uint64_t> start_ticks(std::uint32_t pid);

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

// A started program. Dropping a Child that still runs kills it and reaps it.
class Child {
public:
    enum class Signal { Stop, Continue, Terminate, Kill };
    Child() = default;
    explicit Child(std::uint32_t pid) : pid_(pid) {}
    Child(Child&& o) noexcept : pid_(std::exchange(o.pid_, 0)), status_(o.status_) {}
    Child& operator=(Child&& o) noexcept;
    ~Child();

    std::uint32_t pid() const { return pid_; }
    // Waits for the program to end: its exit status, or 128 + the signal that ended it; none
    // when it still runs after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void signal(Signal s);
    // Lets the program run on by itself: the Child no longer waits for it or ends it.
    std::uint32_t release() { return std::exchange(pid_, 0); }

private:
    std::uint32_t pid_ = 0;
    std::optional<int> status_;
};

struct SpawnOptions {
    std::filesystem::path program;
    std::vector<std::string> args;  // after the program name
    // Environment changes over this process's environment: a value sets, none removes.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    // Where standard output and standard error go; empty paths keep this process's streams.
    std::filesystem::path stdout_path, stderr_path;
    // Starts the program in a process group of its own, so that stopping it (SIGSTOP) never
    // makes the caller's group an orphaned one with a stopped member, which the kernel answers
    // with a hang-up to the whole group.
    bool own_process_group = false;
};

Result<Child> spawn(const SpawnOptions& options);

// A descriptor of a started program: a copy of this process's `from`, or else `path` opened for
// reading, or for writing (created, and emptied) when `write`.
struct ChildFd {
    int fd = -1;
    int from = -1;
    std::filesystem::path path;
    bool write = false;
};

struct ProgramStart {
    // The program: a path, or with `search_path` a name looked up on PATH as a shell does; or,
    // when `program_fd` is open, that file.
    std::filesystem::path program;
    bool search_path = false;
    int program_fd = -1;
    std::vector<std::string> argv;  // its own name first
    std::optional<std::vector<std::string>> env;  // NAME=VALUE entries; none: this process's
    std::vector<ChildFd> fds;
    bool own_process_group = false;
};

// Starts a program as this process was started, not as this process changed itself: with the
// soft limit of open files it was given (see `raise_open_file_limit`), and with the usual meaning
// of every signal this process catches or came to ignore (those it was started with ignored stay
// ignored). Gives the process id once the program runs; the error of a program that cannot be
// run is the system's reason alone.
Result<std::uint32_t> start_program(const ProgramStart& start);

}  // namespace qm::process
