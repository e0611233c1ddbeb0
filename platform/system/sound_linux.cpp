// The notification sound through libcanberra, opened the first time a sound plays: the program
// links none of it, as starting it would otherwise cost the loading of it and of the sound and
// codec libraries it pulls in, on every start.
#include <canberra.h>

#include <mutex>

#include "core/base/log.hpp"
#include "platform/dynlib/dynlib.hpp"
#include "platform/system/system.hpp"

namespace qm::system {

void play_notification_sound() {
    constexpr const char* kTarget = "quillmark_platform::system";
    static dynlib::LazyLibraries canberra("libcanberra", {"libcanberra.so.0"});
    // One context for the process: a sound plays on after the call returns only while its
    // context lives.
    static std::mutex mu;
    static ca_context* context = nullptr;
    std::lock_guard lock(mu);
    if (const Status loaded = canberra.load(); !loaded) {
        log::debug(kTarget, "PlaySound failed: {}", loaded.error().to_string());
        return;
    }
    static const auto create = reinterpret_cast<decltype(&::ca_context_create)>(canberra.resolve(0, "ca_context_create"));
    static const auto play = reinterpret_cast<decltype(&::ca_context_play)>(canberra.resolve(0, "ca_context_play"));
    static const auto describe = reinterpret_cast<decltype(&::ca_strerror)>(canberra.resolve(0, "ca_strerror"));
    int rc = CA_SUCCESS;
    if (!context) rc = create(&context);
    if (rc == CA_SUCCESS)
        rc = play(context, 0, CA_PROP_EVENT_ID, "message-new-instant", CA_PROP_EVENT_DESCRIPTION, "Capture saved", nullptr);
    if (rc != CA_SUCCESS) log::debug(kTarget, "PlaySound failed: {}", describe(rc));
}

}  // namespace qm::system
