// The opener stand-in of the tests.
#include "platform/testing/fake_opener.hpp"

#include <cstdlib>
#include <thread>

#include "platform/shell/shell.hpp"

namespace qm::testing {

FakeOpener::FakeOpener(const std::string& tail)
    : path_("PATH", dir_.path().string() + ":" + std::getenv("PATH")),
      log_env_("QM_FAKE_OPEN_LOG", (dir_ / "opened").string()),
      old_wait_(system::set_open_wait(std::chrono::seconds(60))) {
    write_file(dir_ / "xdg-open",
               "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$QM_FAKE_OPEN_LOG\"\n" + tail);
    std::filesystem::permissions(dir_ / "xdg-open", std::filesystem::perms::owner_all);
}

FakeOpener::~FakeOpener() { system::set_open_wait(old_wait_); }

std::string FakeOpener::wait_log() {
    for (int i = 0; i < 500; ++i) {
        if (std::filesystem::exists(dir_ / "opened")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return read_file(dir_ / "opened");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}

bool FakeOpener::ran() const { return std::filesystem::exists(dir_ / "opened"); }

std::string FakeOpener::until_released(int code) {
    return "d=$(dirname \"$QM_FAKE_OPEN_LOG\")\ni=0\n"
           "while [ ! -e \"$d/release\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
           ": > \"$d/ended\"\nexit " + std::to_string(code) + "\n";
}

void FakeOpener::release() { write_file(dir_ / "release", ""); }

bool FakeOpener::ended() const { return std::filesystem::exists(dir_ / "ended"); }

}  // namespace qm::testing
