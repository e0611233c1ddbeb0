// The names of the installed programs, which stand together in one folder. Header only: the
// modules that start or name a program use it without linking the command line.
#pragma once

#include <string_view>

namespace qm::cli {

// The program a user runs: a small front that hands a command line to the running instance and
// execs `kAppProgram` for every other start (the instance, headless jobs, help and errors).
inline constexpr std::string_view kProgram = "quillmark";
// The program itself, beside the front.
inline constexpr std::string_view kAppProgram = "quillmark-app";

}  // namespace qm::cli
