// The recording controls: a bar beside the recorded region with the recording dot and the
// elapsed time, pause/resume, the four live switches (microphone, system audio, webcam bubble,
// input overlays), Stop, and a status line. It pushes RecordPause, RecordResume and RecordStop
// and leaves changed switches in its state for the shell to apply; it never closes itself.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "app/record_ui/host.hpp"
#include "record/recorder.hpp"

namespace qm::record_ui {

inline constexpr const char* kRecordHudClass = "QuillMark.RecordHud";

enum HudSwitch : uint8_t { kMicrophone = 0, kSystemAudio = 1, kWebcam = 2, kInputOverlays = 3 };

// "01:05" under an hour, "1:00:00" from then on.
std::string hud_timer_text(uint64_t seconds);

// The status line and its palette role: a problem first, then skipped frames, else the summary.
struct StatusLine {
    std::string text;
    int role = 7;
};
StatusLine hud_status_line(const std::optional<recorder::RecordingStatus>& status, const std::string& summary);

// The hover text of a switch.
std::string hud_switch_text(HudSwitch which, bool on, bool available);

// The summary line of a recording: "GIF · {fps} FPS · Up to {w} px Wide · No Audio" or
// "MP4 · {fps} FPS · {audio}" (the audio named by the microphone and system-audio settings).
std::string hud_summary(const config::Recording& settings, bool gif, uint32_t mp4_fps);

class RecordHud final : public Window {
public:
    std::string summary;
    std::string stop_key;
    std::optional<recorder::RecordingStatus> status;
    PxRect rect;
    std::array<bool, 4> toggles{};
    std::array<bool, 4> available{};
    float scale = 1.0f;
    bool toggles_changed = false;

    // The bar's rectangle for a region on a monitor: 352 x 72 points below the region, else above
    // it, else inside its bottom edge, from the region's left edge.
    static PxRect place(const PxRect& region, const PxRect& work, float scale);

    std::string window_class() const override { return kRecordHudClass; }
    gui::ViewportDesc viewport(Host& host) override;
    bool ui(gui::Context& ctx, Host& host) override;
    void on_created(NativeHandle window, Host& host) override;

private:
    std::optional<PtF> press_at_;
};

}  // namespace qm::record_ui
