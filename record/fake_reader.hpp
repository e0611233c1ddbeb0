// A scripted region reader for tests: change reports, colours per part and a lost display are
// set by the test.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/recording/recording.hpp"

namespace qm::capture {

struct FakeReader : screenrec::RegionReader {
    std::vector<screenrec::SourcePart> parts;
    std::vector<uint32_t> reports;               // handed out by the next poll, then cleared
    std::vector<std::array<uint8_t, 3>> colour;  // B, G, R per part
    std::atomic<bool> gone{false};
    std::atomic<bool> throws{false};  // the next poll throws, as a fault deep in a library would
    std::atomic<bool> stall{false};   // polls wait while set, as on a machine too busy to serve them
    std::atomic<bool> stalled{false};  // a poll has waited
    int reads = 0;

    explicit FakeReader(std::vector<screenrec::SourcePart> p) : parts(std::move(p)) {
        colour.assign(parts.size(), {0, 0, 200});
    }
    const char* backend() const override { return "fake"; }
    Result<screenrec::SourcePoll> poll() override {
        if (throws) throw std::runtime_error("scripted fault");
        while (stall) {
            stalled = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        screenrec::SourcePoll p;
        p.reports = reports;
        p.reports.resize(parts.size());
        p.lost = gone;
        reports.assign(parts.size(), 0);
        return p;
    }
    Status read_part(std::size_t i, uint8_t* dst, std::size_t stride) override {
        ++reads;
        for (int32_t y = 0; y < parts[i].src.h; ++y)
            for (int32_t x = 0; x < parts[i].src.w; ++x) {
                uint8_t* d = dst + std::size_t(y) * stride + std::size_t(x) * 4;
                d[0] = colour[i][0], d[1] = colour[i][1], d[2] = colour[i][2], d[3] = 255;
            }
        return {};
    }
    std::optional<screenrec::CursorState> cursor() override { return std::nullopt; }
    bool lost() const override { return gone; }
};

}  // namespace qm::capture
