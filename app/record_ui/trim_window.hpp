// The trim window: the preview and filmstrip of a finished recording, the kept range set with the
// handles, the keys or the playhead, playback inside that range, and its end: the range handed to
// the shell (TrimDone, then locked while the shell exports it) or the recording discarded
// (RecordCancel, after a confirmation). A close request never closes it: it asks to save.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/record_ui/host.hpp"
#include "core/base/channel.hpp"
#include "core/image/rgba.hpp"
#include "record/reader.hpp"

namespace qm::record_ui {

inline constexpr const char* kTrimTitle = "Quillmark Trim";

enum TrimMarker : uint8_t { kIn = 0, kOut = 1, kPlayhead = 2 };
inline constexpr uint8_t kNoDrag = 3;
inline constexpr uint8_t kDiscardPrompt = 0, kSavePrompt = 1, kNoPrompt = 2;

enum class TrimPromptChoice : uint8_t { KeepEditing = 0, Discard = 1, SaveUntrimmed = 2, None = 3 };

struct TrimPanelRequests {
    bool toggle_play = false, discard = false, save_gif = false, save_mp4 = false;
};

// "MM:SS" under an hour, "H:MM:SS" from then on; whole seconds, truncated.
std::string trim_length_text(double seconds);
// "MM:SS.t" with minutes unwrapped: rounded to the nearest millisecond, then cut to tenths.
std::string trim_position_text(double seconds);
// A position in seconds as a duration (negative counts as 0).
std::chrono::nanoseconds to_duration(double seconds);

// The keys of one pass that the window acts on.
struct TrimKeys {
    bool space = false, i = false, o = false, escape = false, enter = false, left = false, right = false, shift = false;
};

class TrimWindow final : public Window {
public:
    std::optional<gui::Texture> preview_texture;
    std::optional<Receiver<std::vector<Rgba>>> filmstrip_rx;
    std::optional<Sender<std::chrono::nanoseconds>> preview_tx;
    std::optional<Receiver<Rgba>> preview_rx;
    std::filesystem::path path;
    std::vector<gui::Texture> thumbs;
    std::optional<float> export_progress;
    mfread::VideoInfo info;
    std::chrono::nanoseconds preview_at{0};
    std::optional<Instant> last_request_at;
    std::chrono::nanoseconds request_interval{std::chrono::milliseconds(66)};
    std::optional<std::chrono::nanoseconds> requested_at;
    std::optional<std::pair<Instant, double>> play;
    double duration = 0.1;
    double range_in = 0;
    double range_out = 0.1;
    double playhead = 0;
    PtF frame_size{16, 9};
    PxRect rect;
    std::array<gui::Id, 3> focus_ring{};
    float scale = 1.0f;
    bool as_gif = false;
    bool workers_started = false;
    bool done = false;
    uint8_t selected = kPlayhead;
    uint8_t prompt = kNoPrompt;
    uint8_t drag = kNoDrag;

    // Centred in `work` (the monitor under the pointer), 560 x 600 points, cut to the work area.
    TrimWindow(std::filesystem::path path, const mfread::VideoInfo& info, bool as_gif, const PxRect& work, float scale);

    double min_gap() const { return std::min(duration * 0.5, 0.2); }
    bool locked() const { return done || export_progress.has_value(); }
    // The kept span is long enough for the warning about large GIFs (over 30 s).
    bool long_clip() const { return range_out - range_in > 30.0; }
    // The position the preview follows for the selected marker.
    double marker_time() const;
    // Starts or stops playback (Space, the play button).
    void toggle_play(Instant now);
    // Moves the playhead while playing.
    void advance_playback(Instant now);
    // The keys of one pass (no prompt open, no widget focused outside the ring); pushes TrimDone
    // on Enter.
    void apply_keys(const TrimKeys& keys, Instant now, Host& host);
    // Acts on the prompt's choice; true when the window is to close.
    bool apply_prompt(TrimPromptChoice choice, Host& host);
    // Pushes TrimDone for [start, end] and locks the window.
    void hand_over(Host& host, double start, double end, bool gif, bool mp4);

    std::string window_class() const override { return kTrimTitle; }
    gui::ViewportDesc viewport(Host& host) override;
    bool ui(gui::Context& ctx, Host& host) override;
    void on_created(NativeHandle window, Host& host) override;

private:
    void start_workers(gui::Context& ctx);
    void receive(gui::Context& ctx);
    void request_preview(gui::Context& ctx, Instant now);
    void focus_ring_keys(gui::Context& ctx);
};

// The panel: the whole body of the window in `rect` (points).
TrimPanelRequests trim_panel(TrimWindow& w, gui::Ui& ui, RectF rect, const theme::Palette& pal, theme::Color accent,
                             Host& host);
// The modal prompt's content; the choice clicked in this frame.
TrimPromptChoice trim_prompt(gui::Ui& ui, std::string_view title, std::string_view body,
                             std::span<const TrimPromptChoice> buttons, bool discard_prompt,
                             const theme::Palette& pal, theme::Color accent);
// The loading label: the busy orb and the text, centred on `centre`.
void busy_label(gui::Ui& ui, Host& host, PtF centre, std::string_view text);

}  // namespace qm::record_ui
