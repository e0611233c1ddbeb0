// The start of a window's worker thread.
#include <system_error>

#include "app/theme/ui_common.hpp"
#include "core/base/log.hpp"
#include "core/base/thread.hpp"

namespace qm::ui_common {

// The thread is detached and cannot be joined, so `body` must own or outlive what it uses. `name`
// is passed uncopied because the failure log still needs it.
bool spawn_worker(std::string name, std::function<void()> body) {
    try {
        spawn_named(name, std::move(body)).detach();
        return true;
    } catch (const std::system_error& e) {
        log::error("quillmark::toast::ui_common", "could not start worker {}: {}", name, e.what());
        return false;
    }
}

}  // namespace qm::ui_common
