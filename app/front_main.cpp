// `quillmark`, the program a user runs. A launch meant for the running instance is handed to it
// from here, without loading the libraries of the program itself; every other launch (the
// first instance, headless jobs, quit, help, errors, a relaunch) execs the program, which stands
// beside this one, with the same arguments and environment, and it does the rest.
#include <fmt/core.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/cli/cli.hpp"
#include "core/base/log.hpp"
#include "core/naming/utf8.hpp"
#include "platform/instance/instance.hpp"
#include "platform/process/process.hpp"

namespace qm {
namespace {

// Hands the command line to the running instance of `app`; true when that was done (a tray
// start finds the instance running and sends nothing). False whenever the program should run:
// no instance, not a command for the instance, or the instance did not take it.
bool handed_to_instance(std::span<const std::string> args, const std::filesystem::path& app) {
    // A relaunch waits for the process it replaces before it tries the lock.
    if (process::env("QUILLMARK_RESTART_AFTER")) return false;
    const auto parsed = cli::parse_launch(args);
    const auto* line = std::get_if<cli::Cli>(&parsed);
    if (!line || line->smoke_test || !cli::runs_in_instance(*line)) return false;
    // A lock this process got goes back at once, with the dropped result, before the program
    // starts and tries it.
    if (system::acquire_single_instance().state != system::Acquired::State::Held) return false;
    const auto forward = cli::forwarded_line(*line, args);
    return forward.empty() || system::forward_with_retries(forward, app).has_value();
}

int front(int argc, char** argv) {
    // The program logs whatever happens here again, in its log, when it runs.
    log::set_sink([](log::Level, std::string_view, std::string_view) {});
    const auto self = process::exe_path();
    if (!self) {
        fmt::print(stderr, "quillmark: cannot start the program: its folder is unknown\n");
        return 1;
    }
    const auto app = self->parent_path() / cli::kAppProgram;
    const std::vector<std::string> args(argv, argv + argc);
    if (handed_to_instance(args, app)) return 0;
    const Error e = process::exec(app, argv);
    fmt::print(stderr, "quillmark: cannot start {}: {}\n", utf8::display(app), e.to_string());
    return 1;
}

}  // namespace
}  // namespace qm

int main(int argc, char** argv) { return qm::front(argc, argv); }
