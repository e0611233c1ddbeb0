// Small helpers over libatspi shared by the element worker, the selected-text reader and the
// password-focus watch. Internal to this module: include only from its .cpp files.
#pragma once

#include <atspi/atspi.h>

#include <mutex>
#include <optional>
#include <string>

#include "core/base/result.hpp"
#include "core/geom/geom.hpp"

namespace qm::uia::atspi {

using Lock = std::unique_lock<std::recursive_mutex>;

// Takes the process-wide accessibility lock, connecting on first use. Error when no
// accessibility bus is running or it cannot be reached (decided once per process), or when the
// process has no room for the descriptors the library may make.
Result<Lock> enter();
// The lock alone, for what makes no new descriptor and must not be skipped: giving references
// back, running the events of the library's own context, ending a listener.
Lock hold();

// An owned reference to an accessible object.
class Ref {
public:
    Ref() = default;
    explicit Ref(AtspiAccessible* a);
    ~Ref();
    Ref(Ref&& o) noexcept;
    Ref& operator=(Ref&& o) noexcept;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    AtspiAccessible* get() const { return a_; }
    AtspiAccessible* release() { return std::exchange(a_, nullptr); }
    explicit operator bool() const { return a_ != nullptr; }

private:
    AtspiAccessible* a_ = nullptr;
};

int child_count(AtspiAccessible* a);
Ref child_at(AtspiAccessible* a, int i);
Ref parent_of(AtspiAccessible* a);
std::optional<AtspiRole> role_of(AtspiAccessible* a);
std::string name_of(AtspiAccessible* a);
bool has_state(AtspiAccessible* a, AtspiStateType s);
// Screen extents, none without a component or when they cannot be read.
std::optional<PxRect> extents(AtspiAccessible* a);

// The top-level element of the application with process id `pid` that covers most of
// `window_rect`; error when the application or its window is not on the bus.
Result<Ref> window_element(uint32_t pid, const PxRect& window_rect);

// The element with the keyboard focus in an active window, none when it cannot be found.
Ref find_focused();

// The control type id of a role (50000 ...), 0 for roles without one.
int control_type_for_role(AtspiRole role);

}  // namespace qm::uia::atspi
