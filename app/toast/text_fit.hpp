// Text cut to a number of rows with an ellipsis.
#pragma once

#include <string_view>

#include "app/gui/ui.hpp"

namespace qm::toast {

// `text` wrapped at `wrap` and kept to `rows` rows. One row that does not fit is cut anywhere
// with "…" (`anywhere`); otherwise the text is cut between words and "…" appended.
gui::TextLayout fit_rows(const gui::Ui& ui, std::string_view text, std::string_view family, float size, float wrap,
                         uint32_t rows, bool anywhere);

}  // namespace qm::toast
