// The shell's handling of every background job's message (the 21 kinds of WorkerMsg): the flags
// it clears, the notices, toasts, pins and editors it opens, the recording phase changes and the
// switch to a history folder that became available again.
#pragma once

#include <memory>

#include "app/shell/recording/recording.hpp"
#include "app/shell/shell.hpp"
#include "app/shell/update_flow/update_flow.hpp"

namespace qm::shell {

void on_worker_result(Shell& shell, RecordingEnv& recording, UpdateEnv& update, workers::WorkerMsg msg);

// Makes `store` the shell's history library: links of open windows dropped, the maintenance
// record rewritten and a pass asked for, the History window reloaded.
void install_history_store(Shell& shell, std::shared_ptr<history::HistoryStore> store);
// Every open window drops its link into the current history library.
void forget_history_links(Shell& shell);

// The body of a recording toast: "mm:ss · W × H · size" (h:mm:ss from an hour on).
std::string recording_toast_body(std::uint64_t seconds, std::uint32_t width, std::uint32_t height, std::uint64_t bytes);
// The canvas for an image added with no canvas open: at least 1920 x 1080, 64 px around the
// image, the image centred as the one shape.
EditorRequest new_canvas(const Rgba& image);

void install_result_handlers(ShellHandlers& handlers, std::shared_ptr<RecordingEnv> recording,
                             std::shared_ptr<UpdateEnv> update);

// The whole orchestration over the real jobs and desktop: recording phase, job results, update
// flow and housekeeping. Install after the window and capture slots, which it wraps in part.
void install_orchestration_handlers(ShellHandlers& handlers);

}  // namespace qm::shell
