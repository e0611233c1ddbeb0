// One running instance per user and profile, and the channel on which a later launch hands its
// command line to it.
//
// The instance holds an exclusive lock on a file in the user's runtime folder and listens on a
// Unix-domain socket beside it; both names carry the profile suffix. A later launch connects to
// the socket and sends one message: the tag QLMI and its arguments as UTF-8 joined by NUL bytes.
// The instance answers each accepted message with one byte, and only a message whose sender
// still waits for that answer is acted on.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/base/channel.hpp"
#include "core/base/result.hpp"

namespace qm::system {

// The 64-bit tag of a forwarded message: the letters QLMI, the first in the lowest byte.
inline constexpr std::uint64_t kIpcTag = 0x494D4C51ull;
// The largest payload accepted; a command line never comes near it.
inline constexpr std::uint32_t kMaxPayload = 1u << 20;
// How long a sender waits for the answer, and the listener for a whole message from the moment
// it accepted the connection.
inline constexpr std::chrono::milliseconds kSendLimit{3000};
// Connections the listener reads at once; more wait in the socket's queue.
inline constexpr std::size_t kMaxPendingConnections = 32;

// The folder of the lock and the socket: $XDG_RUNTIME_DIR, else a private folder of ours
// (/tmp/quillmark-runtime-UID, created 0700 and refused when someone else owns it or others may
// enter it). When another user took that name first, the folder "quillmark-runtime" in this
// user's cache folder ($XDG_CACHE_HOME, else ~/.cache), which nobody else can make, serves
// instead, so every launch of this user still meets in one folder.
Result<std::filesystem::path> runtime_dir();
// The same with the shared temporary folder given (tests use one of their own).
Result<std::filesystem::path> runtime_dir_in(const std::filesystem::path& shared_tmp);
// "QuillMark.Instance{suffix}.lock" and "QuillMark.IPC{suffix}.sock" in the runtime folder.
std::filesystem::path lock_path(const std::filesystem::path& dir);
std::filesystem::path socket_path(const std::filesystem::path& dir);

// The held single-instance lock; released when dropped (or when the process ends).
class InstanceLock {
public:
    InstanceLock() = default;
    explicit InstanceLock(int fd) : fd_(fd) {}
    InstanceLock(InstanceLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    InstanceLock& operator=(InstanceLock&& o) noexcept;
    ~InstanceLock();
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

struct Acquired {
    enum class State {
        Acquired,  // this process is the instance
        Held,      // another process holds the lock
        Failed,    // the lock could not be tried at all (see error)
    };
    State state = State::Failed;
    InstanceLock lock;
    Error error;
};

// Tries to take the single-instance lock without waiting.
Acquired acquire_single_instance();

// The running instance: its process id. Only a process of this user that runs the same
// executable as this one counts (or this very process).
struct RunningInstance {
    std::uint32_t pid = 0;
};
std::optional<RunningInstance> find_running_instance();

// Whether `exe`, the kernel's name of a process's executable, is `program`. A program file
// replaced while the process runs (an upgrade in place) leaves it on the old file, which the
// kernel names as the path with " (deleted)" after it: that process still runs `program`.
bool runs_program(const std::filesystem::path& exe, const std::filesystem::path& program);

// Sends `args` to the running instance and waits up to 3 s for its answer. True when it was
// delivered. Does not retry.
bool forward_to_running_instance(std::span<const std::string> args);

// How often a launch tries to hand its command line over, 100 ms apart: an instance that has
// just taken the lock may not listen yet.
inline constexpr int kForwardAttempts = 30;
// forward_to_running_instance tried up to kForwardAttempts times; the number of the attempt that
// delivered (from 0), none when none did. A launcher that is not the instance's program names
// the instance's executable: only a process of this user running `instance_exe` (as the kernel
// names its executable) counts as the instance.
std::optional<int> forward_with_retries(std::span<const std::string> args,
                                        const std::optional<std::filesystem::path>& instance_exe = std::nullopt);

// The running listener. Stopping it, or dropping it, ends its thread and joins it, so nothing of
// the listener runs once its owner is gone (at process exit, the log sink and other globals).
class IpcWindow {
public:
    IpcWindow() = default;
    IpcWindow(std::thread thread, int stop_fd) : thread_(std::move(thread)), stop_fd_(stop_fd) {}
    IpcWindow(IpcWindow&& o) noexcept : thread_(std::move(o.thread_)), stop_fd_(o.stop_fd_) { o.stop_fd_ = -1; }
    IpcWindow& operator=(IpcWindow&& o) noexcept;
    ~IpcWindow() { stop(); }
    void stop();
    explicit operator bool() const { return thread_.joinable(); }

private:
    std::thread thread_;
    int stop_fd_ = -1;  // the write end of the pipe the listener watches; closing it stops it
};

// Starts the thread "quillmark-ipc" listening on the socket; every accepted message's arguments
// go to `sink` as one list, in arrival order. Waits up to 5 s for the thread's start report.
// Every connection has the send limit to deliver its whole message, and is read beside the
// others, so a slow or silent client holds up nobody.
Result<IpcWindow> spawn_ipc_window(Sender<std::vector<std::string>> sink);

// While set, the listeners of this process answer no message and close its connection: the
// program is ending and would not act on it, so its sender reports that the instance did not
// respond instead of a success.
void refuse_ipc_messages(bool refuse);

// The wire format, shared by both ends.
std::string encode_payload(std::span<const std::string> args);
std::vector<std::string> decode_payload(std::string_view payload);
// The header (tag, then the payload length, both little-endian) followed by the payload.
std::string encode_message(std::uint64_t tag, std::string_view payload);

// What the bytes a connection delivered so far make of a message: more bytes needed (`need` in
// all), one that is not ours (another tag) or too large, or a whole message whose payload is
// the `len` bytes after the 12-byte header.
struct FrameState {
    enum class Kind { Incomplete, NotOurs, TooLarge, Complete };
    Kind kind = Kind::Incomplete;
    std::size_t need = 12;
    std::uint32_t len = 0;
};
FrameState frame_state(std::string_view received);

// Connects to `socket`, sends one message with `tag`, and says whether the answer came within
// the send limit (for tests and for qmtool, which check the listener's refusals).
bool send_raw(const std::filesystem::path& socket, std::uint64_t tag, std::string_view payload);

}  // namespace qm::system
