// The notification sound through libcanberra.
#include <canberra.h>

#include <mutex>

#include "core/base/log.hpp"
#include "platform/system/system.hpp"

namespace qm::system {

void play_notification_sound() {
    // One context for the process: a sound plays on after the call returns only while its
    // context lives.
    static std::mutex mu;
    static ca_context* context = nullptr;
    std::lock_guard lock(mu);
    int rc = CA_SUCCESS;
    if (!context) rc = ca_context_create(&context);
    if (rc == CA_SUCCESS)
        rc = ca_context_play(context, 0, CA_PROP_EVENT_ID, "message-new-instant", CA_PROP_EVENT_DESCRIPTION,
                             "Capture saved", nullptr);
    if (rc != CA_SUCCESS) log::debug("quillmark_platform::system", "PlaySound failed: {}", ca_strerror(rc));
}

}  // namespace qm::system
