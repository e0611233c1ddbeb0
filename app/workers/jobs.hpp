// The job bodies. Each runs on its own named thread (started with spawn_job, or as a plain
// thread for the two the shell runs for its own state), and reports only through WorkerMsg
// values and notices.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/workers/finish.hpp"
#include "app/workers/workers.hpp"
#include "core/base/result.hpp"
#include "stitch/drive/drive.hpp"

namespace qm::workers {

// ---- History item jobs ("open-item", "reveal-item", "delete-item", "pin-item",
// "add-to-canvas", "edit-item", "open-url") ----
void open_item(int64_t id, WorkerContext context);
void reveal_item(int64_t id, WorkerContext context);
// Moves the item's file to the trash, then drops the item from the index; always ends with
// WorkerMsg::HistoryChanged. A file that cannot be trashed is kept, and so is its item.
void delete_item(int64_t id, WorkerContext context);
void add_to_canvas(int64_t id, WorkerContext context);
void pin_item(int64_t id, WorkerContext context);
void edit_item(int64_t id, WorkerContext context);
void open_url(std::string url, WorkerContext context);
void spawn_edit_item(const WorkerContext& context, int64_t id);
void spawn_open_url(const WorkerContext& context, std::string url);

// Logs "{label}: {chain}" at Warn under quillmark::errors and posts the notice `title_key` with
// the class phrase, or the fallback text and the log hint.
void report_failure(const WorkerContext& context, std::string_view label, const Error& error,
                    std::string_view title_key, std::string_view fallback_key);

// ---- History item copy jobs ("copy-image", "copy-text") ----
void copy_item_image(int64_t id, WorkerContext context);
void copy_item_text(int64_t id, WorkerContext context);
// The body of a failed copy's notice; logs the failure.
std::string copy_failure_text(const Error& error);
// The error "no OCR language is installed".
Error no_ocr_language();

// ---- Capture jobs ("window-capture", "selected-text", "ocr-region") ----
struct WindowCaptureInput {
    windows_enum::WindowInfo window;
    std::shared_ptr<FrozenScreens> frozen;
};
void window_capture(WindowCaptureInput input, WorkerContext context);

struct SelectedTextInput {
    std::optional<WindowHandle> window;
    bool paragraph = false;
};
void selected_text(SelectedTextInput input, WorkerContext context);

// The padding around selected text at a monitor scale: 6 x scale rounded half away from zero,
// 6 without a usable scale.
int32_t selection_padding(std::optional<float> scale);

void ocr_region(Rgba image, WorkerContext context);

// ---- Scrolling capture ("scroll-capture") ----
enum class ScrollSignal : uint8_t { Run = 0, Stop = 1, Cancel = 2 };
using ScrollSignalCell = std::shared_ptr<std::atomic<uint8_t>>;
struct ScrollJob {
    SourceInfo source;
    PxRect region;
    ScrollSignalCell signal;
};
void scroll_capture(ScrollJob job, WorkerContext context);
// The final message of a scrolling capture from the loop's outcome: "cancelled"; the image
// (partial when a step no longer matched or an error ended the loop); else the error, or "no
// frames were captured". The source gets the loop's scale.
WorkerMsg::ScrollFinished scroll_finished(SourceInfo source, drive::Outcome outcome);

// ---- The shell's own two ("history-folder-retry", "discard-question"); not counted ----
void retry_history_folder(WorkerTx tx, std::filesystem::path path, std::string folder);
void discard_question(WorkerTx tx, std::string question, DiscardPurpose purpose);
// Start the two on plain named threads. A thread that cannot be created is logged ("cannot spawn
// worker {}: {}") and answered at once: no store, or No.
void spawn_history_folder_retry(const WorkerTx& tx, std::filesystem::path path, std::string folder);
void spawn_discard_question(const WorkerTx& tx, std::string question, DiscardPurpose purpose);

}  // namespace qm::workers
