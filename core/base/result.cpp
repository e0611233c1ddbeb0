// Error construction and display.
#include "core/base/result.hpp"

namespace qm {

Error Error::from_errno(int err) { return from_code(std::error_code(err, std::generic_category())); }

Error Error::from_code(std::error_code code) {
    // The system's text, with the code as the system shows it ("No such file or directory (os error 2)").
    return Error(code.message() + " (os error " + std::to_string(code.value()) + ")", code);
}

std::string Error::to_string() const {
    std::string out;
    for (auto it = contexts_.rbegin(); it != contexts_.rend(); ++it) {
        out += *it;
        out += ": ";
    }
    out += message_;
    return out;
}

}  // namespace qm
