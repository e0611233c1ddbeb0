// Test doubles of the player's surroundings: a GUI context that records its texture calls and a
// clock that only moves when the test moves it.
#pragma once

#include <condition_variable>
#include <map>
#include <string>
#include <thread>

#include "app/icon_gen/logo_anim.hpp"

namespace qm::logo_anim::test {

struct FakeContext final : Context {
    float ppp = 0.05f;  // gives the smallest orb, 16 px
    std::shared_ptr<std::atomic<int>> repaints = std::make_shared<std::atomic<int>>(0);
    std::map<TextureId, std::pair<std::string, ColorImage>> textures;
    int creates = 0, updates = 0;
    std::vector<TextureId> freed;
    TextureId next = 1;

    float pixels_per_point() override { return ppp; }
    std::function<void()> repaint_handle() override {
        return [r = repaints] { r->fetch_add(1); };
    }
    TextureId create_texture(std::string_view name, const ColorImage& image) override {
        ++creates;
        textures[next] = {std::string(name), image};
        return next++;
    }
    void update_texture(TextureId id, const ColorImage& image) override {
        ++updates;
        textures.at(id).second = image;
    }
    void free_texture(TextureId id) override {
        freed.push_back(id);
        textures.erase(id);
    }
};

// Time stands still until advance(); sleepers wake when the time they wait for is reached. With
// `auto_advance`, sleeping moves the time itself and returns at once.
struct FakeClock final : Clock {
    explicit FakeClock(bool auto_advance = false) : auto_advance(auto_advance) {}
    Instant now() override {
        std::lock_guard l(m);
        return t;
    }
    void sleep_for(Duration d) override {
        std::unique_lock l(m);
        const Instant until = t + d;
        ++sleeps;
        if (auto_advance) {
            t = until;
            if (on_sleep) on_sleep();
            return;
        }
        cv.wait(l, [&] { return t >= until; });
    }
    void advance(Duration d) {
        {
            std::lock_guard l(m);
            t += d;
        }
        cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    Instant t{std::chrono::hours(1000)};
    bool auto_advance;
    int sleeps = 0;
    std::function<void()> on_sleep;  // runs inside sleep_for when auto-advancing
};

// Waits (briefly polling) until no producer works for the table; false after 60 s.
inline bool wait_idle(FrameTable& table) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard l(table.mutex);
            if (!table.producing) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace qm::logo_anim::test
