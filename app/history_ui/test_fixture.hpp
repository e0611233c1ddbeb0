// Helpers for the History window's tests: items, a real store in a temporary folder filled with
// rows of chosen times, and the window on the headless backend under a fake host and clock.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/gui/headless_backend.hpp"
#include "app/history_ui/history_ui.hpp"
#include "core/testing/testing.hpp"

namespace qm::history_ui::test {

namespace fs = std::filesystem;
using namespace std::chrono;

inline naming::LocalDateTime at(int y, unsigned m, unsigned d, int h = 12, int min = 0) {
    naming::LocalDateTime t;
    t.date = year_month_day{year{y}, month{m}, day{d}};
    t.time_of_day = hours{h} + minutes{min};
    return t;
}

inline HistoryItem item(int64_t id, ItemKind kind = ItemKind::Image, std::string app = "", std::string title = "") {
    HistoryItem i;
    i.id = id;
    i.kind = kind;
    i.app = std::move(app);
    i.window_title = std::move(title);
    i.path = fmt::format("/h/shot{}.png", id);
    i.bytes = uint64_t(1000 + id);
    i.width = 800;
    i.height = 600;
    i.created = at(2025, 3, 14);
    return i;
}

// Inserts a row straight into the index: created as milliseconds since 1970 (UTC).
inline void insert_row(HistoryStore& store, const std::string& path, ItemKind kind, int64_t created_ms,
                       const std::string& app = "", const std::string& ocr = "") {
    auto db = store.lock();
    auto st = db->prepare(
        "INSERT INTO items (path, name, kind, created, width, height, app, window_title, bytes, mode, ocr_text) "
        "VALUES (?1, ?1, ?2, ?3, 10, 10, ?4, '', 100, 'region', ?5)");
    ASSERT_TRUE(st.ok());
    ASSERT_TRUE(st->bind(1, path).ok());
    ASSERT_TRUE(st->bind(2, int64_t(kind)).ok());
    ASSERT_TRUE(st->bind(3, created_ms).ok());
    ASSERT_TRUE(st->bind(4, app).ok());
    ASSERT_TRUE(st->bind(5, ocr).ok());
    ASSERT_TRUE(st->step().ok());
}

// The shell's side, recorded.
class FakeHost : public HistoryHost {
public:
    std::vector<ShellCommand> commands;
    std::shared_ptr<HistoryStore> current;
    HistorySettingsView settings;
    std::string hotkey = "PrintScreen";
    bool ocr = true;
    bool is_dark = true;
    Clock::time_point clock{seconds{1000}};
    naming::LocalDateTime local = at(2025, 3, 14, 15);
    std::vector<fs::path> opened;
    // What opens a folder; none: every open succeeds. Runs on the open's worker.
    std::function<Status(const fs::path&)> opener;

    std::vector<ShellCommand>& outbox() override { return commands; }
    std::shared_ptr<HistoryStore> store() override { return current; }
    HistorySettingsView history_settings() override { return settings; }
    std::string region_hotkey() override { return hotkey; }
    bool ocr_available() override { return ocr; }
    Color accent() override { return theme::kDefaultAccent; }
    bool dark() override { return is_dark; }
    Clock::time_point now() override { return clock; }
    naming::LocalDateTime local_now() override { return local; }
    Status open_folder(const fs::path& folder) override {
        opened.push_back(folder);
        return opener ? opener(folder) : Status{};
    }
    void apply_dark_frame(shell::NativeHandle, bool) override {}
    void force_foreground(shell::NativeHandle) override {}
    void memory_freed() override { ++freed; }
    int freed = 0;

    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const auto& c : commands) out.push_back(command_line(c));
        commands.clear();
        return out;
    }
};

// The window on the headless backend: each frame advances the fake clock.
class WindowHarness {
public:
    WindowHarness() : ctx([c = clock] { return *c; }), backend(ctx), registry(ctx, backend) {
        theme::install_with(ctx, nullptr, true, theme::kDefaultAccent, a11y::SystemA11yPrefs{});
        ctx.set_a11y_output(true);
        // Threads start only where a test asks for them.
        w.start_thread = [](const std::string&, std::function<void()>) { return false; };
    }
    // One frame after `dt` seconds; input queued before is handed to it. A queue holds one change
    // per key for a pass, so what is left (the releases) goes in further short passes.
    bool frame(double dt = 1.0 / 60) {
        bool closed = pass(dt);
        while (!closed && backend.window(gui::make_id("hist")) && !window().queue().empty()) closed = pass(1e-4);
        return closed;
    }
    bool pass(double dt) {  // one pass only
        now += dt;
        host.clock += duration_cast<Clock::duration>(duration<double>(dt));
        bool closed = false;
        ctx.begin_frame();
        gui::ViewportDesc d;
        d.title = kWindowTitle;
        d.inner_size = size;
        ctx.show_viewport_immediate(gui::make_id("hist"), d, [&](gui::Context& c) { closed = window_ui(w, c, host); });
        ctx.end_frame();
        return closed;
    }
    gui::HeadlessBackend::Window& window() { return *backend.window(gui::make_id("hist")); }
    // Keys pressed together in one pass, released after.
    void key(gui::Key k, gui::Modifiers m = {}) { keys({k}, m); }
    void keys(std::initializer_list<gui::Key> ks, gui::Modifiers m = {}) {
        for (gui::Key k : ks) window().push(gui::InputEvent::key_event(k, true, m));
        for (gui::Key k : ks) window().push(gui::InputEvent::key_event(k, false, m));
        if (m.any()) window().push(gui::InputEvent::key_event(gui::Key::Unknown, false, {}));  // modifiers up
    }
    void type(std::string_view text) {
        for (char c : text) window().push(gui::InputEvent::text(char32_t(c)));
    }
    void window_focus() {
        frame();
        window().push(gui::InputEvent::focus(true));
        settle();
    }
    // Frames until the fonts and layout settle.
    void settle(int frames = 3) {
        for (int i = 0; i < frames; ++i) frame(0.2);
    }

    // The clock reads this cell through the context's repaint handle, which a thread of the
    // process (the logo animation's renderer) may still hold when the harness is gone.
    std::shared_ptr<double> clock = std::make_shared<double>(0.0);
    double& now = *clock;
    gui::Context ctx;
    gui::HeadlessBackend backend;
    gui::ViewportRegistry registry;
    FakeHost host;
    HistoryWindow w;
    PtF size{1280, 820};
};

}  // namespace qm::history_ui::test
