// The opens and reveals a window starts. The desktop takes its time to answer them (the open wait
// of `shell_open`, the few seconds of a reveal), and an opener that runs its program in the
// foreground uses up the whole wait even when all goes well: so each runs on a short worker of its
// own ("desktop-open"), and the window's frames go on meanwhile. The worker calls `wake` once the
// outcome is there, and the window hands a failure to its handler in a later frame, on its own
// thread, together with what that frame has to report it with (`Context`, such as its host).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/channel.hpp"
#include "core/base/result.hpp"
#include "core/base/thread.hpp"

namespace qm::system {

template <class Context>
class PendingOpens {
public:
    using Failed = std::function<void(const Error&, Context)>;

    // Starts `open` (a `shell_open` or `reveal_in_explorer` of the caller's item). A worker that
    // cannot be started is a failed open, handed over at the next poll.
    void start(std::function<Status()> open, Failed failed, std::function<void()> wake) {
        auto [tx, rx] = channel<Status>();
        Sender<Status> refused = tx;
        const bool started = spawn_worker("desktop-open", [open = std::move(open), tx = std::move(tx),
                                                           wake = std::move(wake)] {
            tx.send(open());
            if (wake) wake();
        });
        if (!started) refused.send(Error("could not start the open's worker"));
        started_.push_back({std::move(rx), std::move(failed)});
    }

    // Hands each failure that has come in to its handler; true while an open still runs.
    bool poll(Context context) {
        bool running = false;
        for (auto it = started_.begin(); it != started_.end();) {
            Status outcome = ok();
            const RecvStatus got = it->outcome.try_recv(outcome);
            if (got == RecvStatus::Empty) {
                running = true;
                ++it;
                continue;
            }
            Failed failed = std::move(it->failed);
            it = started_.erase(it);
            if (got == RecvStatus::Value && !outcome.ok()) failed(outcome.error(), context);
        }
        return running;
    }

    bool empty() const { return started_.empty(); }

private:
    struct Started {
        Receiver<Status> outcome;
        Failed failed;
    };
    std::vector<Started> started_;
};

}  // namespace qm::system
