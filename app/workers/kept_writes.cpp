// History writes kept while another process holds the index's write lock: one thread writes them
// in order once the lock frees, so each capture reaches History with the record it made.
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "app/recompress/recompress.hpp"
#include "app/workers/finish.hpp"
#include "core/base/log.hpp"
#include "core/naming/utf8.hpp"
#include "history/store.hpp"

namespace qm::workers {
namespace {
constexpr std::string_view kTarget = "quillmark::workers";

struct Queued {
    KeptWrite write;
    WorkerTx tx;
    Sender<bool> maintenance;
    bool ocr_index = false;
};

struct KeptState {
    std::mutex mu;
    std::deque<Queued> queue;
    bool running = false;  // a thread is draining the queue
    std::chrono::milliseconds pause{1000};
};

// Reachable for the whole run: the thread may still be waiting on the lock when the program ends.
KeptState& state() {
    static KeptState* s = new KeptState;
    return *s;
}

// The body of "history-records": the queue's writes in order, each tried until it is no longer
// refused as busy; ends when the queue is empty.
void drain() {
    KeptState& s = state();
    for (;;) {
        Queued* front = nullptr;
        std::chrono::milliseconds pause{};
        {
            std::lock_guard lock(s.mu);
            if (s.queue.empty()) {
                s.running = false;
                return;
            }
            front = &s.queue.front();  // only this thread pops; a deque keeps it in place
            pause = s.pause;
        }
        Result<int64_t> written = front->write.write(*front->write.store);
        if (!written && history::store::is_busy(written.error())) {
            log::debug(kTarget, "history index still busy; the record of {} waits", utf8::display(front->write.path));
            std::this_thread::sleep_for(pause);
            continue;
        }
        Queued done = [&] {
            std::lock_guard lock(s.mu);
            Queued q = std::move(s.queue.front());
            s.queue.pop_front();
            return q;
        }();
        if (!written) {
            log::warn("quillmark::errors", "{}: {}", "saving capture to history", written.error().to_string());
            continue;
        }
        log::info(kTarget, "history index free again; recorded {}", utf8::display(done.write.path));
        if (done.write.recompress) recompress::enqueue(done.write.path, done.write.store, *written);
        send(done.tx, WorkerMsg::HistoryChanged{});
        if (done.ocr_index) done.maintenance.send(false);
    }
}

}  // namespace

void keep_history_write(KeptWrite write, const WorkerContext& context) {
    KeptState& s = state();
    log::warn(kTarget, "history index is locked by another program; the record of {} is kept until it frees",
              utf8::display(write.path));
    {
        std::lock_guard lock(s.mu);
        s.queue.push_back(Queued{std::move(write), context.tx, context.maintenance, context.config.history.ocr_index});
        if (s.running) return;
        s.running = true;
    }
    // Counted as a job while it has work: quitting and relaunching wait for it as for a save.
    LIVE_JOBS.fetch_add(1);
    Status started = spawn_plain("history-records", [] {
        try {
            drain();
        } catch (const std::exception& e) {
            log::error(kTarget, "worker {} panicked: {}", "history-records", e.what());
            std::lock_guard lock(state().mu);
            state().running = false;
        }
        LIVE_JOBS.fetch_sub(1);
    });
    if (!started) {
        // The write stays queued: the next kept write starts the thread again.
        LIVE_JOBS.fetch_sub(1);
        std::lock_guard lock(s.mu);
        s.running = false;
    }
}

std::chrono::milliseconds set_kept_write_pause(std::chrono::milliseconds pause) {
    KeptState& s = state();
    std::lock_guard lock(s.mu);
    return std::exchange(s.pause, pause);
}

std::size_t kept_writes_pending() {
    KeptState& s = state();
    std::lock_guard lock(s.mu);
    return s.queue.size();
}

}  // namespace qm::workers
