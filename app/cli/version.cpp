// The program's version, from the build setting (the project version in the top CMakeLists.txt).
#include "app/cli/cli.hpp"

namespace qm::cli {

const std::string_view kVersion = QM_VERSION;

}  // namespace qm::cli
