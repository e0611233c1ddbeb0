// For tests that read what was logged: while a LogLines lives, every line (Debug and up) is kept
// as "LEVEL target message" instead of going to the previous sink.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/log.hpp"

namespace qm::testing {

struct LogLines {
    std::mutex mu;
    std::vector<std::string> lines;
    log::Sink old;
    LogLines() {
        log::set_max_level(log::Level::Debug);
        old = log::set_sink([this](log::Level level, std::string_view target, std::string_view m) {
            std::lock_guard lock(mu);
            lines.push_back(std::string(log::level_name(level)) + " " + std::string(target) + " " + std::string(m));
        });
    }
    ~LogLines() { log::set_sink(old); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // How many lines contain `part`.
    int count(std::string_view part) {
        std::lock_guard lock(mu);
        int n = 0;
        for (const auto& l : lines) n += l.find(part) != std::string::npos;
        return n;
    }
};

}  // namespace qm::testing
