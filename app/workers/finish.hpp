// Capture finishing: the capture-save job that turns a finished capture into a kept result, and
// the image-file write it (and Save As) goes through.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/workers/workers.hpp"
#include "core/base/result.hpp"
#include "core/image/image_format.hpp"
#include "platform/dialogs/dialogs.hpp"

namespace qm::workers {

// The job function of "capture-save": clipboard copy, history save (or re-save of the item
// being edited) with its sidecar, re-compression queue, default-folder fallback, Save As, copy
// text and the sound; reports in one WorkerMsg::CaptureSaved, then WorkerMsg::HistoryChanged.
void finish_capture(CaptureOutput output, WorkerContext context);

// Writes an image file in the format its name asks for (see edit_save::format_for_path),
// creating missing folders; `png`, when given and the name asks for PNG, is written as it is.
// The write is atomic and holds the history files lock. Errors carry the contexts "create {}",
// "encode {}" and "write {}".
Status write_image_file(const Rgba& image, const std::filesystem::path& path, uint8_t quality,
                        std::optional<std::span<const uint8_t>> png);

// The body of capture-save's clipboard thread: the image's payloads (the given PNG bytes, when
// there are any) put on the clipboard.
Status clipboard_job(std::optional<std::span<const uint8_t>> png, const Rgba& image);

// The format a new file of this size is written in: the setting's, except PNG for a JPEG wider
// or taller than 65535 pixels and for a WebP wider or taller than 16383 pixels.
ImageFormat effective_format(ImageFormat setting, uint32_t width, uint32_t height);

// A copy of a path's text without its trailing '\' and '/' characters.
std::string trim_trailing_separators(std::string_view text);

// The file stem the way Save As proposes it: all before the last '.'; the whole name when its
// only '.' is the first character, or when it is "..".
std::string file_stem_text(const std::filesystem::path& path);

// The Save As dialog; tests put a scripted one in its place. Returns the previous one; an empty
// function restores the desktop's dialog.
using SaveDialog = std::function<Result<std::optional<std::filesystem::path>>(const dialogs::SaveRequest&)>;
SaveDialog set_save_dialog(SaveDialog dialog);

// Asks for the Save As path: the dialog, then a name whose extension is not png, jpg, jpeg or
// webp gets the format's extension, and a name made so that is taken is asked about again.
// None when the user cancelled.
Result<std::optional<std::filesystem::path>> ask_save_as_path(const std::string& default_name,
                                                              const std::filesystem::path& start_folder,
                                                              ImageFormat format);

// The folder of the last Save As of this run; none before the first.
std::optional<std::filesystem::path> save_as_folder();

// ---- History writes kept while another process holds the index's lock ----
//
// A capture's file is saved whatever the index does; when another process (a second instance,
// a backup tool, a database browser) holds the index's write lock beyond the busy timeout, the
// record of the capture (its app, title and mode, or an edit's new size) is kept and written as
// soon as the lock frees, in the order the captures came, by one thread ("history-records",
// counted as a job while it has work). Kept records live in memory: one still kept when the
// program ends is lost, and the next start's rescan indexes its file without them.
struct KeptWrite {
    std::shared_ptr<history::HistoryStore> store;
    // The write itself, answering the item's id; tried again while it fails as busy.
    std::function<Result<int64_t>(const history::HistoryStore&)> write;
    std::filesystem::path path;  // the saved file
    bool recompress = false;     // queue the file for re-compression once its record is in
};
// Queues the write and starts the thread unless it runs. When a write succeeds the shell gets
// WorkerMsg::HistoryChanged and, when history.ocr_index is on, the maintenance an OCR pass; a
// write that fails otherwise than busy is logged ("saving capture to history: {}") and dropped,
// leaving its file to the rescan.
void keep_history_write(KeptWrite write, const WorkerContext& context);
// The pause between two tries of a kept write (each try also waits the busy timeout); tests
// shorten it. Returns the previous one.
std::chrono::milliseconds set_kept_write_pause(std::chrono::milliseconds pause);
// Writes kept and not yet written.
std::size_t kept_writes_pending();

}  // namespace qm::workers
