// A stand-in for the desktop's opener (xdg-open) first on PATH while the object lives: it appends
// each argument it is started with on a line of its own to a log file, then ends with the given
// tail: nothing (exit 0), the failure of a desktop where no program opens the item (xdg-open's
// exit 3), or a pause, as when it runs a freshly started handler in the foreground until that
// program closes. Meanwhile the opener's verdict is waited for long enough that a loaded machine
// cannot outrun it.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "core/testing/testing.hpp"

namespace qm::testing {

class FakeOpener {
public:
    static constexpr const char* kFails = "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n";
    static constexpr const char* kStaysOpen = "sleep 5\n";
    // Runs until the test calls release() (a minute at most), then ends with `code`.
    static std::string until_released(int code);

    explicit FakeOpener(const std::string& tail = "");
    ~FakeOpener();
    FakeOpener(const FakeOpener&) = delete;
    FakeOpener& operator=(const FakeOpener&) = delete;

    // What the opener received, waiting up to 5 s for it to run; empty when it did not run.
    std::string wait_log();
    bool ran() const;
    // For an opener made with until_released: lets it end, and whether it has ended.
    void release();
    bool ended() const;
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    ScopedEnv path_;
    ScopedEnv log_env_;
    std::chrono::milliseconds old_wait_;
};

}  // namespace qm::testing
