// The commands served without a window: a capture written to a file, and the text of an image.
#pragma once

#include "app/startup/startup.hpp"

namespace qm::startup {

// Runs one headless job; the error carries the chain the user sees after "quillmark: ".
Status run_headless_job(const HeadlessJob& job);

}  // namespace qm::startup
