// The locale's time format, as strftime conversions.
#include <langinfo.h>
#include <locale.h>

#include "platform/system/system.hpp"

namespace qm::system {

std::string short_time_format() {
    // The program never calls setlocale for LC_TIME, so the user's format is read from a locale
    // object made from the environment, leaving the process locale alone.
    locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return {};
    const char* fmt = nl_langinfo_l(T_FMT, loc);
    std::string out = fmt ? fmt : "";
    freelocale(loc);
    return out;
}

}  // namespace qm::system
