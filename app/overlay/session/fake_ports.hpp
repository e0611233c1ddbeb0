// Ports on fakes, for the tests and `qmtool overlay run`: a clock that moves only when told, a
// thread starter that runs the job at once (or later, when told, or refuses), an in-memory clipboard that can be made
// to fail, and a fixed monitor list.
#pragma once

#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/overlay/session/ports.hpp"

namespace qm::overlay {

class FakePorts : public Ports {
public:
    enum class Threads { Inline, Later, Refuse };

    Instant now() override { return clock; }
    Status spawn(std::string name, std::function<void()> body) override {
        spawned.push_back(std::move(name));
        if (threads == Threads::Refuse) return Error::from_errno(EAGAIN);
        if (threads == Threads::Later) pending.push_back(std::move(body));
        else body();
        return ok();
    }
    // Runs the jobs started under Threads::Later, in order.
    void run_pending() {
        for (auto& body : std::exchange(pending, {})) body();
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
    void text_input_area(RectF caret, RectF) override { text_input.push_back(caret); }
    void timing_mark(std::string_view label) override { marks.emplace_back(label); }
    std::vector<MonitorInfo> monitors() override { return monitor_list; }
    Status open_url(std::string_view url) override {
        if (open_fails) return Error("xdg-open failed");
        opened.emplace_back(url);
        return ok();
    }
    uint64_t upload_texture(std::string_view name, const Rgba& image) override {
        textures[++texture_ids] = image;
        texture_names[texture_ids] = std::string(name);
        return texture_ids;
    }
    void free_texture(uint64_t texture) override {
        textures.erase(texture);
        freed.push_back(texture);
    }
    void patch_texture(uint64_t texture, uint32_t x, uint32_t y, const Rgba& image) override {
        patched.push_back(texture);
        auto it = textures.find(texture);
        if (it == textures.end()) return;
        for (uint32_t r = 0; r < image.height(); ++r)
            for (uint32_t c = 0; c < image.width(); ++c) it->second.set_pixel(x + c, y + r, image.pixel(c, r));
    }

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
    std::vector<std::function<void()>> pending;
    int repaints = 0;
    CursorIcon cursor = CursorIcon::Default;
    std::vector<RectF> text_input;  // the caret of each frame that handed one over
    std::vector<MonitorInfo> monitor_list;
    bool open_fails = false;
    std::vector<std::string> opened;
    // Textures by id, as uploaded and patched.
    std::map<uint64_t, Rgba> textures;
    std::map<uint64_t, std::string> texture_names;  // by texture, the name it was uploaded under
    uint64_t texture_ids = 0;
    std::vector<uint64_t> freed, patched;
    std::vector<std::string> marks;
};

}  // namespace qm::overlay
