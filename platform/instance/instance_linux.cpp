// Linux implementation of the single instance: flock on a lock file and a Unix-domain socket in
// the user's runtime folder. The socket folder is private to the user, and the listener also
// checks every peer's user id before it reads a byte.
#include "platform/instance/instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fmt/core.h>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "core/config/folders.hpp"
#include "core/naming/utf8.hpp"
#include "platform/files/files.hpp"
#include "platform/files/unique_fd.hpp"
#include "platform/process/process.hpp"

namespace qm::system {
namespace {

constexpr std::string_view kTarget = "quillmark_platform::system";
using Clock = std::chrono::steady_clock;

using Fd = files::UniqueFd;

std::atomic<bool> g_mismatch_reported{false};
std::atomic<bool> g_refusing{false};
// Instances that once let a message wait past the send limit count as hung: later sends to them
// give up at once instead of waiting the full limit again.
std::mutex g_hung_mu;
std::set<std::uint32_t> g_hung;

bool set_timeout(int fd, int option, std::chrono::milliseconds t) {
    timeval tv{static_cast<time_t>(t.count() / 1000), static_cast<suseconds_t>((t.count() % 1000) * 1000)};
    return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& p = path.native();
    if (p.size() >= sizeof addr.sun_path) return Error(fmt::format("socket path too long: {}", p));
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    return addr;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t r = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(r));
    }
    return true;
}

struct Peer {
    std::uint32_t pid = 0, uid = 0;
};
std::optional<Peer> peer_of(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return Peer{static_cast<std::uint32_t>(cred.pid), static_cast<std::uint32_t>(cred.uid)};
}

Result<Fd> connect_to(const std::filesystem::path& path) {
    auto addr = QM_TRY(socket_address(path));
    // Non-blocking, so that a listener whose queue is full (a hung instance) fails the attempt at
    // once instead of holding the sender.
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.fd < 0) return Error::from_errno(errno);
    if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return Error::from_errno(errno);
    ::fcntl(fd.fd, F_SETFL, ::fcntl(fd.fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Connects to the instance and checks who answers: a process of this user running `exe` (this
// executable unless named). The connection is kept for the message, so the check and the send
// reach the same process.
std::optional<std::pair<Fd, RunningInstance>> connect_instance(const std::optional<std::filesystem::path>& exe) {
    auto dir = runtime_dir();
    if (!dir) return std::nullopt;
    auto conn = connect_to(socket_path(*dir));
    if (!conn) return std::nullopt;
    auto peer = peer_of(conn->fd);
    if (!peer || peer->pid == 0) return std::nullopt;
    if (peer->pid == process::current_pid()) return std::make_pair(std::move(*conn), RunningInstance{peer->pid});
    const auto other = process::exe_path_of(peer->pid);
    const auto mine = exe ? exe : process::exe_path();
    const bool same_user = peer->uid == process::current_uid();
    if (same_user && other && mine && runs_program(*other, *mine))
        return std::make_pair(std::move(*conn), RunningInstance{peer->pid});
    if (!g_mismatch_reported.exchange(true))
        log::error(kTarget, "the IPC window belongs to process {} ({}), not this exe ({}); not forwarding", peer->pid,
                   other ? utf8::display(*other) : "unknown", mine ? utf8::display(*mine) : "unknown");
    return std::nullopt;
}

// Sends one message on a connected socket and waits for the answer until `deadline`.
bool send_and_wait(int fd, std::string_view message, Clock::time_point deadline) {
    // Rounded up: a wait cut to whole milliseconds would end just short of the deadline, and the
    // caller, finding the deadline not yet passed, would not count the instance as hung and
    // would wait the whole limit again on its next attempt.
    auto left = [&] {
        return std::max<std::chrono::milliseconds>(std::chrono::milliseconds(1),
                                                   std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
    };
    set_timeout(fd, SO_SNDTIMEO, left());
    if (!send_all(fd, message)) return false;
    pollfd p{fd, POLLIN, 0};
    while (Clock::now() < deadline) {
        int r = ::poll(&p, 1, static_cast<int>(left().count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char reply = 0;
        return ::recv(fd, &reply, 1, MSG_DONTWAIT) == 1;
    }
    return false;
}

// One connection being read: what arrived so far and when it must be complete.
struct Pending {
    Fd fd;
    Clock::time_point deadline;
    std::string data;
};

enum class Progress { Waiting, Done };

// Reads what `p` has ready. Done when the connection is finished with: answered and delivered,
// refused, or gone.
Progress read_some(Pending& p, const Sender<std::vector<std::string>>& sink) {
    for (;;) {
        const FrameState frame = frame_state(p.data);
        if (frame.kind == FrameState::Kind::NotOurs) return Progress::Done;  // closed without an answer
        if (frame.kind == FrameState::Kind::TooLarge) {
            log::warn(kTarget, "refused an IPC message of {} bytes", frame.len);
            return Progress::Done;
        }
        if (frame.kind == FrameState::Kind::Complete) break;
        const std::size_t want = frame.need;
        const std::size_t have = p.data.size();
        p.data.resize(want);
        const ssize_t r = ::recv(p.fd.fd, p.data.data() + have, want - have, MSG_DONTWAIT);
        p.data.resize(have + std::size_t(std::max<ssize_t>(r, 0)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::Waiting;
        if (r <= 0) return Progress::Done;
    }
    if (g_refusing.load()) {
        log::debug(kTarget, "IPC message refused: the program is ending");
        return Progress::Done;
    }
    // Acting on a message whose sender gave up would run it although the sender reported
    // failure (and may send it again), so only an answered message counts.
    if (::send(p.fd.fd, "\x01", 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
        log::debug(kTarget, "IPC sender left before the answer; message dropped");
        return Progress::Done;
    }
    sink.send(decode_payload(std::string_view(p.data).substr(12, frame_state(p.data).len)));
    return Progress::Done;
}

// How long the listener leaves a waiting connection alone when no descriptor is free for it.
constexpr auto kNoDescriptorPause = std::chrono::milliseconds(250);

// Takes every connection waiting on the listener, refusing other users' before reading a byte.
// When the process has no descriptor left, the one held in `spare` makes room for the next
// connection, so that a message (a quit among them) still comes through; false when even that
// is in use: the connection stays waiting, and the caller looks again after a pause (a listener
// that kept trying would spin).
bool accept_waiting(int listener, std::vector<Pending>& pending, std::uint32_t uid, bool& out_of_descriptors,
                    process::SpareDescriptors& spare) {
    while (pending.size() < kMaxPendingConnections) {
        Fd conn(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (conn.fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if ((errno == EMFILE || errno == ENFILE) && spare.held()) {
                spare.release();
                continue;
            }
            if (errno == EMFILE || errno == ENFILE) {
                if (!std::exchange(out_of_descriptors, true))
                    log::error(kTarget, "IPC accept failed: {}; the message waits for a free one",
                               Error::from_errno(errno).message());
                return false;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                log::error(kTarget, "IPC accept failed: {}", Error::from_errno(errno).message());
            return true;
        }
        if (std::exchange(out_of_descriptors, false)) log::info(kTarget, "IPC accept works again");
        auto peer = peer_of(conn.fd);
        if (!peer || peer->uid != uid) {
            log::warn(kTarget, "refused an IPC connection from user {} (process {})", peer ? peer->uid : 0,
                      peer ? peer->pid : 0);
            continue;
        }
        pending.push_back({std::move(conn), Clock::now() + kSendLimit, {}});
    }
    return true;
}

// The listener's loop: every connection is read as its bytes arrive and has the send limit for
// its whole message; it ends when the stop pipe is closed.
void serve(int listener, int stop, Sender<std::vector<std::string>> sink, process::SpareDescriptors& spare) {
    const auto uid = process::current_uid();
    std::vector<Pending> pending;
    std::vector<pollfd> fds;
    bool out_of_descriptors = false;
    std::optional<Clock::time_point> accept_again;  // the listener is left alone until then
    // `spare` is a descriptor kept for a connection that comes when the process has none left;
    // it is taken again once no connection waits to be read.
    for (;;) {
        if (!spare.held() && pending.empty()) spare.take();
        fds.assign({{stop, POLLIN, 0}, {listener, POLLIN, 0}});
        if (accept_again && Clock::now() >= *accept_again) accept_again.reset();
        if (pending.size() >= kMaxPendingConnections || accept_again) fds[1].events = 0;
        auto wait = std::chrono::milliseconds(-1);
        if (accept_again) wait = std::chrono::ceil<std::chrono::milliseconds>(*accept_again - Clock::now());
        for (const auto& p : pending) {
            fds.push_back({p.fd.fd, POLLIN, 0});
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(p.deadline - Clock::now());
            wait = wait.count() < 0 ? left : std::min(wait, left);
        }
        const int r = ::poll(fds.data(), fds.size(), wait.count() < 0 ? -1 : int(std::max<std::int64_t>(wait.count(), 0)));
        if (r < 0 && errno != EINTR) {
            log::error(kTarget, "IPC poll failed: {}", Error::from_errno(errno).message());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (r > 0 && fds[0].revents) return;
        const auto now = Clock::now();
        std::size_t kept = 0;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            const bool ready = r > 0 && fds[i + 2].revents != 0;
            if (ready && read_some(pending[i], sink) == Progress::Done) continue;
            // A client that keeps sending a byte now and then is dropped all the same.
            if (now >= pending[i].deadline) {
                log::debug(kTarget, "IPC message not complete within the send limit; connection dropped");
                continue;
            }
            if (kept != i) pending[kept] = std::move(pending[i]);
            ++kept;
        }
        pending.resize(kept);
        if (r > 0 && fds[1].revents && !accept_waiting(listener, pending, uid, out_of_descriptors, spare))
            accept_again = Clock::now() + kNoDescriptorPause;
    }
}

}  // namespace

InstanceLock& InstanceLock::operator=(InstanceLock&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// `dir`, created 0700 when missing; refused when it is a link or no folder, belongs to someone
// else or others may enter it.
Result<std::filesystem::path> private_folder(const std::filesystem::path& dir, std::uint32_t uid) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::move(Error::from_errno(errno).context("creating " + dir.string()));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return std::move(Error::from_errno(errno).context("reading " + dir.string()));
    if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0)
        return Error(fmt::format("runtime folder {} is not private to this user", dir.string()));
    return dir;
}

}  // namespace

Result<std::filesystem::path> runtime_dir() { return runtime_dir_in("/tmp"); }

Result<std::filesystem::path> runtime_dir_in(const std::filesystem::path& shared_tmp) {
    if (auto xdg = process::env("XDG_RUNTIME_DIR"); xdg && !xdg->empty() && xdg->front() == '/') {
        std::filesystem::path dir(*xdg);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return std::move(Error::from_errno(errno).context("creating " + *xdg));
        return dir;
    }
    const auto uid = process::current_uid();
    auto shared = private_folder(shared_tmp / fmt::format("quillmark-runtime-{}", uid), uid);
    if (shared) return shared;
    // Anyone may make that name in the shared folder first. Refusing it and running without a
    // lock would let every launch become an instance; the user's own cache folder is out of
    // other users' reach.
    std::filesystem::path cache;
    if (auto xdg = process::env("XDG_CACHE_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
        cache = *xdg;
    else if (auto home = process::env("HOME"); home && !home->empty() && home->front() == '/')
        cache = std::filesystem::path(*home) / ".cache";
    else
        return shared;
    std::error_code ec;
    std::filesystem::create_directories(cache, ec);
    auto own = private_folder(cache / "quillmark-runtime", uid);
    if (!own) return own;
    log::info(kTarget, "{}; using {}", shared.error().to_string(), own->string());
    return own;
}

std::filesystem::path lock_path(const std::filesystem::path& dir) {
    return dir / fmt::format("QuillMark.Instance{}.lock", config::profile_suffix());
}

std::filesystem::path socket_path(const std::filesystem::path& dir) {
    return dir / fmt::format("QuillMark.IPC{}.sock", config::profile_suffix());
}

Acquired acquire_single_instance() {
    Acquired a;
    auto dir = runtime_dir();
    if (!dir) {
        a.error = std::move(dir).error();
    } else {
        const auto path = lock_path(*dir);
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            a.error = Error::from_errno(errno).context("opening " + path.string());
        } else if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            a.state = Acquired::State::Acquired;
            a.lock = InstanceLock(fd);
            return a;
        } else if (errno == EWOULDBLOCK) {
            ::close(fd);
            a.state = Acquired::State::Held;
            return a;
        } else {
            a.error = Error::from_errno(errno).context("locking " + path.string());
            ::close(fd);
        }
    }
    log::warn(kTarget, "single-instance lock failed: {}", a.error.to_string());
    return a;
}

bool runs_program(const std::filesystem::path& exe, const std::filesystem::path& program) {
    constexpr std::string_view kDeleted = " (deleted)";
    const std::string key = portable::files::path_key(program);
    if (portable::files::path_key(exe) == key) return true;
    const std::string_view name = exe.native();
    return name.ends_with(kDeleted) &&
           portable::files::path_key(std::filesystem::path(name.substr(0, name.size() - kDeleted.size()))) == key;
}

std::optional<RunningInstance> find_running_instance() {
    auto c = connect_instance(std::nullopt);
    if (!c) return std::nullopt;
    return c->second;
}

namespace {

bool forward_to(std::span<const std::string> args, const std::optional<std::filesystem::path>& exe) {
    const auto deadline = Clock::now() + kSendLimit;
    auto c = connect_instance(exe);
    if (!c) return false;
    {
        std::lock_guard lock(g_hung_mu);
        if (g_hung.count(c->second.pid)) return false;
    }
    if (send_and_wait(c->first.fd, encode_message(kIpcTag, encode_payload(args)), deadline)) return true;
    if (Clock::now() >= deadline) {
        std::lock_guard lock(g_hung_mu);
        g_hung.insert(c->second.pid);
    }
    return false;
}

}  // namespace

bool forward_to_running_instance(std::span<const std::string> args) { return forward_to(args, std::nullopt); }

std::optional<int> forward_with_retries(std::span<const std::string> args,
                                        const std::optional<std::filesystem::path>& instance_exe) {
    for (int attempt = 0; attempt < kForwardAttempts; ++attempt) {
        if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (forward_to(args, instance_exe)) return attempt;
    }
    return std::nullopt;
}

IpcWindow& IpcWindow::operator=(IpcWindow&& o) noexcept {
    if (this != &o) {
        stop();
        thread_ = std::move(o.thread_);
        stop_fd_ = o.stop_fd_;
        o.stop_fd_ = -1;
    }
    return *this;
}

void IpcWindow::stop() {
    if (stop_fd_ >= 0) ::close(stop_fd_);
    stop_fd_ = -1;
    if (thread_.joinable()) thread_.join();
}

void refuse_ipc_messages(bool refuse) { g_refusing.store(refuse); }

Result<IpcWindow> spawn_ipc_window(Sender<std::vector<std::string>> sink) {
    int stop_pipe[2];
    if (::pipe2(stop_pipe, O_CLOEXEC) != 0) return std::move(Error::from_errno(errno).context("create IPC socket"));
    auto stop_read = std::make_shared<Fd>(stop_pipe[0]);
    Fd stop_write(stop_pipe[1]);
    auto [report_tx, report_rx] = channel<Status>();
    std::thread t;
    try {
        t = spawn_named("quillmark-ipc", [sink = std::move(sink), report = std::move(report_tx),
                                          stop = std::move(stop_read)]() mutable {
            auto fail = [&](Error e) { report.send(std::move(e.context("create IPC socket"))); };
            auto dir = runtime_dir();
            if (!dir) return fail(std::move(dir).error());
            const auto path = socket_path(*dir);
            auto addr = socket_address(path);
            if (!addr) return fail(std::move(addr).error());
            Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            if (listener.fd < 0) return fail(Error::from_errno(errno));
            // The socket is private before it has a name: bind creates it with the mode of the
            // descriptor, so no process-wide umask is changed under the other threads.
            if (::fchmod(listener.fd, 0600) != 0) return fail(Error::from_errno(errno));
            // This process holds the instance lock, so a socket left at the path is stale.
            ::unlink(path.c_str());
            if (::bind(listener.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
                return fail(Error::from_errno(errno));
            if (::chmod(path.c_str(), 0600) != 0) return fail(Error::from_errno(errno));
            if (::listen(listener.fd, 16) != 0) return fail(Error::from_errno(errno));
            // Held from the moment the listener counts as started.
            process::SpareDescriptors spare(1);
            spare.take();
            report.send(ok());
            serve(listener.fd, stop->fd, std::move(sink), spare);
        });
    } catch (const std::system_error& e) {
        return Error(fmt::format("spawn IPC thread: {}", e.what()));
    }
    IpcWindow window(std::move(t), stop_write.fd);
    stop_write.fd = -1;
    Status st;
    switch (report_rx.recv_timeout(st, std::chrono::seconds(5))) {
        case RecvStatus::Value:
            if (!st) return std::move(st).error();
            return window;
        case RecvStatus::Timeout: return Error("IPC thread did not start: timed out waiting on channel");
        default: return Error("IPC thread did not start: channel is empty and sending half is closed");
    }
}

FrameState frame_state(std::string_view received) {
    FrameState f;
    if (received.size() < 12) return f;
    std::uint64_t tag = 0;
    for (int i = 7; i >= 0; --i) tag = (tag << 8) | static_cast<unsigned char>(received[std::size_t(i)]);
    for (int i = 11; i >= 8; --i) f.len = (f.len << 8) | static_cast<unsigned char>(received[std::size_t(i)]);
    if (tag != kIpcTag) {
        f.kind = FrameState::Kind::NotOurs;
    } else if (f.len > kMaxPayload) {
        f.kind = FrameState::Kind::TooLarge;
    } else {
        f.need = 12 + std::size_t(f.len);
        if (received.size() >= f.need) f.kind = FrameState::Kind::Complete;
    }
    return f;
}

std::string encode_payload(std::span<const std::string> args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) out += '\0';
        out += args[i];
    }
    return out;
}

std::vector<std::string> decode_payload(std::string_view payload) {
    std::vector<std::string> out;
    if (payload.empty()) return out;
    std::size_t start = 0;
    for (;;) {
        auto nul = payload.find('\0', start);
        out.push_back(utf8::to_lossy(payload.substr(start, nul == std::string_view::npos ? nul : nul - start)));
        if (nul == std::string_view::npos) break;
        start = nul + 1;
    }
    return out;
}

std::string encode_message(std::uint64_t tag, std::string_view payload) {
    std::string out;
    for (int i = 0; i < 8; ++i) out += static_cast<char>((tag >> (8 * i)) & 0xFF);
    const auto len = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) out += static_cast<char>((len >> (8 * i)) & 0xFF);
    out += payload;
    return out;
}

bool send_raw(const std::filesystem::path& socket, std::uint64_t tag, std::string_view payload) {
    auto conn = connect_to(socket);
    if (!conn) return false;
    return send_and_wait(conn->fd, encode_message(tag, payload), Clock::now() + kSendLimit);
}

}  // namespace qm::system
