// The page bodies of the Settings window, one function per page, and the keyboard state the
// Hotkeys page reads when a recording starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <memory>

#include "app/gui/stores.hpp"
#include "app/gui/ui.hpp"
#include "app/settings_ui/chords.hpp"
#include "app/settings_ui/window.hpp"

namespace qm::settings_ui {

void general_page(gui::Ui& ui, PageArgs& args);
void hotkeys_page(gui::Ui& ui, PageArgs& args);
void capture_page(gui::Ui& ui, PageArgs& args);
void editor_page(gui::Ui& ui, PageArgs& args);
void recording_page(gui::Ui& ui, PageArgs& args);
void history_page(gui::Ui& ui, PageArgs& args);
void privacy_page(gui::Ui& ui, PageArgs& args);
void about_page(gui::Ui& ui, PageArgs& args);

// PrintScreen and Super as the keyboard holds them now (the toolkit reports neither reliably);
// the keys are watched from the first call until the recording ends.
KeyPoll poll_keys(PageState& state, bool printscreen_was_down);
// Lets go of the watched keys.
void stop_polling_keys(PageState& state);

// The Capture page's example file name for the stored pattern and format.
std::string example_name(const config::Capture& capture);

// What the Editor page's buttons ask for in one frame, carried out after the rows.
struct EditorRequests {
    bool add = false;
    std::optional<std::size_t> remove{};
    bool reset = false;
};
// Carries the requests out, keeps the default colour in the palette after a removal or reset,
// and forgets the tools' styles when the default colour or stroke width changed.
void apply_editor_requests(config::Editor& editor, const EditorRequests& requests, std::string_view accent_hex,
                           const std::string& colour_before, float stroke_before);

// The About page's description of detailed logging on until `until` (Unix seconds, local time).
std::string detailed_logging_text(std::int64_t until);

// The History page's retention rule: limits that cannot delete more are written at once (and
// any pending change dropped); tighter ones become the pending change, counted on a worker.
void retention_change(PageState& state, SettingsHost& host, std::uint32_t keep_days, float max_gb,
                      std::shared_ptr<gui::RepaintScheduler> repaint);
// Takes the preview's answer when it has come.
void collect_preview(PendingRetention& pending);
// The pending card's text for its state.
std::string pending_text(const PendingRetention& pending);

// The source address of the program and its licence (build settings).
std::string_view source_address();
std::string_view licence_id();

}  // namespace qm::settings_ui
