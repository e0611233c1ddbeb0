// Ports on fakes, for the tests and `qmtool overlay run`: a clock that moves only when told, a
// thread starter that runs the job at once (or refuses), an in-memory clipboard that can be made
// to fail, and a fixed monitor list.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "app/overlay/session/ports.hpp"

namespace qm::overlay {

class FakePorts : public Ports {
public:
    enum class Threads { Inline, Refuse };

    Instant now() override { return clock; }
    bool spawn(std::string name, std::function<void()> body) override {
        spawned.push_back(std::move(name));
        if (threads == Threads::Refuse) return false;
        body();
        return true;
    }
    Status copy_text(std::string_view text) override {
        if (clipboard_fails) return Error("OpenClipboard failed: the X server refused the selection");
        copied.emplace_back(text);
        clip_text = std::string(text);
        clip_image.reset();
        ++sequence;
        return ok();
    }
    std::optional<std::string> read_text() override { return clip_text; }
    std::optional<Rgba> read_image() override { return clip_image; }
    uint32_t clipboard_sequence() override { return sequence; }
    void repaint() override { ++repaints; }
    void repaint_after(std::chrono::milliseconds) override { ++repaints; }
    void set_cursor_icon(CursorIcon icon) override { cursor = icon; }
    std::vector<MonitorInfo> monitors() override { return monitor_list; }

    // Something else was copied: an image, or text.
    void copy_from_elsewhere(std::optional<Rgba> image, std::optional<std::string> text = std::nullopt) {
        clip_image = std::move(image);
        clip_text = std::move(text);
        ++sequence;
    }
    void advance(std::chrono::milliseconds d) { clock += d; }

    Instant clock{std::chrono::hours(1)};
    Threads threads = Threads::Inline;
    bool clipboard_fails = false;
    std::vector<std::string> copied;
    std::optional<std::string> clip_text;
    std::optional<Rgba> clip_image;
    uint32_t sequence = 0;
    std::vector<std::string> spawned;
    int repaints = 0;
    CursorIcon cursor = CursorIcon::Default;
    std::vector<MonitorInfo> monitor_list;
};

}  // namespace qm::overlay
