// An unbounded multi-producer channel. Senders are copied freely; when the last sender is gone
// the receiver sees the channel as disconnected once it has taken every queued value, so a
// bridge thread can tell "nothing yet" from "nobody will ever send again".
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qm {

enum class RecvStatus { Value, Empty, Disconnected, Timeout };

namespace detail {
template <class T>
struct ChannelState {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) { add(); }
    Sender(const Sender& o) : s_(o.s_) { add(); }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~Sender() { release(); }

    // Queues `value`; false when the receiver is gone (the value is dropped).
    bool send(T value) const {
        if (!s_) return false;
        {
            std::lock_guard lock(s_->mu);
            if (!s_->receiver_alive) return false;
            s_->queue.push_back(std::move(value));
        }
        s_->cv.notify_one();
        return true;
    }

    explicit operator bool() const { return s_ != nullptr; }

private:
    void add() {
        if (!s_) return;
        std::lock_guard lock(s_->mu);
        ++s_->senders;
    }
    void release() {
        if (!s_) return;
        bool last;
        {
            std::lock_guard lock(s_->mu);
            last = --s_->senders == 0;
        }
        if (last) s_->cv.notify_all();
        s_.reset();
    }
    std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        close();
        s_ = std::move(o.s_);
        return *this;
    }
    ~Receiver() { close(); }

    // Takes the next value without waiting.
    RecvStatus try_recv(T& out) {
        std::lock_guard lock(s_->mu);
        return take(out);
    }
    std::optional<T> try_recv() {
        T v;
        if (try_recv(v) == RecvStatus::Value) return v;
        return std::nullopt;
    }

    // Waits for the next value; Disconnected once every sender is gone and the queue is empty.
    RecvStatus recv(T& out) {
        std::unique_lock lock(s_->mu);
        s_->cv.wait(lock, [&] { return !s_->queue.empty() || s_->senders == 0; });
        return take(out);
    }

    // As recv, giving up with Timeout after `timeout`.
    template <class Rep, class Period>
    RecvStatus recv_timeout(T& out, std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(s_->mu);
        if (!s_->cv.wait_for(lock, timeout, [&] { return !s_->queue.empty() || s_->senders == 0; }))
            return RecvStatus::Timeout;
        return take(out);
    }

    explicit operator bool() const { return s_ != nullptr; }

private:
    RecvStatus take(T& out) {
        if (!s_->queue.empty()) {
            out = std::move(s_->queue.front());
            s_->queue.pop_front();
            return RecvStatus::Value;
        }
        return s_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Empty;
    }
    void close() {
        if (!s_) return;
        std::lock_guard lock(s_->mu);
        s_->receiver_alive = false;
        s_->queue.clear();
    }
    std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto s = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace qm
