// The fixture of the capture-orchestration tests: the shell on the headless backend over a fake
// desktop of two monitors, with the window and capture handlers installed.
#pragma once

#include "app/shell/captures/captures.hpp"

#include "app/record_ui/countdown.hpp"
#include "app/shell/windows/test_shell.hpp"

namespace qm::shell::test {

// Every answer comes from the public fields or from constants, so a test sets the fields before a
// step and reads captures, last_pixels and rect_asked after it.
class FakeDesktop : public captures::CaptureDesktop {
public:
    PxRect desktop{0, 0, 1920, 1080};
    std::vector<windows_enum::WindowInfo> windows{{"Doc", "writer", 11, PxRect{100, 100, 800, 600}, 1, false}};
    int captures = 0;
    // An address to compare, not to read through: nothing here keeps the grab's pixels alive.
    const uint8_t* last_pixels = nullptr;  // where the last desktop grab's pixels are
    std::optional<PxRect> rect_asked;
    bool fail = false;

    std::vector<windows_enum::WindowInfo> list_windows() override { return windows; }
    std::vector<windows_enum::ZOrderWindow> list_window_rects() override { return {}; }
    Result<capture::DesktopGrab> capture_desktop(bool) override {
        // Counted ahead of the failure check, so a refused grab still counts as an attempt.
        ++captures;
        if (fail) return Error("the X server refused");
        capture::DesktopGrab g;
        g.image = Rgba::new_(uint32_t(desktop.w), uint32_t(desktop.h));
        g.rect = desktop;
        last_pixels = g.image.data().data();
        return g;
    }
    Result<Rgba> capture_rect(PxRect rect, bool) override {
        // Kept even when the call then fails, so a test can check what was asked for in both
        // cases.
        rect_asked = rect;
        if (fail) return Error("the X server refused");
        return Rgba::new_(uint32_t(rect.w), uint32_t(rect.h));
    }
    std::vector<monitors::Monitor> monitors() override {
        return {{"A", 1, PxRect{0, 0, 1920, 1080}, PxRect{0, 0, 1920, 1040}, 1.0f, true},
                {"B", 2, PxRect{1920, 0, 1280, 1024}, PxRect{1920, 0, 1280, 1024}, 1.0f, false}};
    }
    // The box around both monitors: 1920 + 1280 = 3200 wide and as high as the taller one. It is a
    // constant, so it has to change together with monitors(). The desktop field starts out as the
    // first monitor's area alone.
    PxRect virtual_desktop_rect() override { return PxRect{0, 0, 3200, 1080}; }
    std::optional<windows_enum::WindowInfo> foreground_window(const std::vector<windows_enum::WindowInfo>& list) override {
        if (list.empty()) return std::nullopt;
        return list.front();
    }
    bool escape_down() override { return false; }
};

class CapturesTest : public ShellFixture {
protected:
    // Not owned: the shell's capture state holds the fake. Null until shell() has run, and
    // dangling once that shell is destroyed.
    FakeDesktop* desk = nullptr;
    std::vector<CaptureOutput> saved;
    std::vector<std::string> recordings;

    std::unique_ptr<Shell> shell(config::Config config = {}) {
        ShellHandlers h;
        windows::install_window_handlers(h);
        captures::install_capture_handlers(h);
        // The capture copies the installed handler before the assignment replaces it, so
        // installing has to come first. The output is recorded as a copy, then moved on to the
        // real handler.
        h.start_capture_save = [this, inner = h.start_capture_save](Shell& s, CaptureOutput out) {
            saved.push_back(out);
            inner(s, std::move(out));
        };
        // Nothing is passed on here, so no recording starts. An 800 pixel wide region leaves "800
        // mp4" or "800 gif".
        h.start_recording_region = [this](Shell&, PxRect r, SourceInfo, bool gif) {
            recordings.push_back(std::to_string(r.w) + (gif ? " gif" : " mp4"));
        };
        auto s = make(h, std::move(config));
        auto fake = std::make_unique<FakeDesktop>();
        desk = fake.get();
        captures::capture_state(*s).desktop = std::move(fake);
        return s;
    }
    // The delay countdown's window had its first pass, as the window frame gives it.
    static void shown(Shell& s) {
        // Needs an open delay countdown: both casts are unchecked and the pointers are used
        // without a null test.
        auto* slot = static_cast<HostedSlot<record_ui::Host>*>(s.delay_countdown.get());
        static_cast<record_ui::Countdown*>(slot->window.get())->shown = true;
    }
};

}  // namespace qm::shell::test
