// Headless jobs. The file name is checked before anything is captured, so a name that promises
// a format the program cannot write fails at once.
#include "app/startup/headless.hpp"

#include "core/image/codec.hpp"
#include "core/naming/utf8.hpp"

namespace qm::startup {
namespace {

struct Runner {
    Status operator()(const WindowJob& job) const {
        QM_TRY(cli::image_format_for_path(job.out));
        // The screen capture back-end is not part of this build yet.
        return Error("screen capture is not available yet");
    }
    Status operator()(const FullJob& job) const {
        QM_TRY(cli::image_format_for_path(job.out));
        return Error("screen capture is not available yet");
    }
    Status operator()(const OcrJob& job) const {
        QM_TRY_CTX(image::load_file(job.file), "read " + utf8::display(job.file));
        // No text-recognition engine is part of this build yet.
        return Error("text recognition is not available yet").context("no OCR language installed");
    }
};

}  // namespace

Status run_headless_job(const HeadlessJob& job) { return std::visit(Runner{}, job); }

}  // namespace qm::startup
