// The process-wide wake target.
#include "app/wake/wake.hpp"

#include <atomic>

#include "app/gui/stores.hpp"

namespace qm {
namespace {
// Set once and never released, so that `wake` from a job thread that outlives the shell never
// touches a freed scheduler; the scheduler itself does nothing once its loop has gone. Held from
// here, leak checkers see it kept, not lost.
std::atomic<std::shared_ptr<gui::RepaintScheduler>*> g_target{nullptr};
}  // namespace

bool set_wake_target(std::shared_ptr<gui::RepaintScheduler> target) {
    if (!target) return false;
    auto* raw = new std::shared_ptr<gui::RepaintScheduler>(std::move(target));
    std::shared_ptr<gui::RepaintScheduler>* expected = nullptr;
    if (!g_target.compare_exchange_strong(expected, raw, std::memory_order_acq_rel)) {
        delete raw;
        return false;
    }
    return true;  // `raw` is kept for the life of the process on purpose.
}

void wake(std::source_location where) {
    if (auto* s = g_target.load(std::memory_order_acquire))
        (*s)->wake(gui::RepaintCause{where.file_name(), where.line(), "wake"});
}

}  // namespace qm
