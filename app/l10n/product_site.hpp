// The host name of the product's web site. It is a build setting (the CMake cache variable
// QM_PRODUCT_SITE), so the texts that name the site and the update check always agree.
#pragma once

#include <string_view>

namespace qm::l10n {

inline constexpr std::string_view product_site = QM_PRODUCT_SITE;

}  // namespace qm::l10n
