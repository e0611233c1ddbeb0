// `quillmark`, the program a user runs. A launch meant for the running instance is handed to it
// from here, without loading the libraries of the program itself, with the log lines the program
// would write; every other launch (the first instance, headless jobs, quit, help, errors, a
// relaunch) execs the program, which stands beside this one, with the same arguments and
// environment, and it does the rest.
#include <fmt/core.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/cli.hpp"
#include "app/forward/forward.hpp"
#include "app/logger/logger.hpp"
#include "core/base/log.hpp"
#include "core/naming/utf8.hpp"
#include "platform/instance/instance.hpp"
#include "platform/process/process.hpp"

namespace qm {
namespace {

// The command line to hand to the running instance, when there is one to hand it to (empty for
// a tray start, which sends nothing). None whenever the program should run: no instance, or not
// a command for the instance.
std::optional<std::vector<std::string>> for_the_instance(const cli::Cli* line, std::span<const std::string> args) {
    // A relaunch waits for the process it replaces before it tries the lock.
    if (process::env("QUILLMARK_RESTART_AFTER")) return std::nullopt;
    if (!line || line->smoke_test || !cli::runs_in_instance(*line)) return std::nullopt;
    // A lock this process got goes back at once, with the dropped result, before the program
    // starts and tries it.
    if (system::acquire_single_instance().state != system::Acquired::State::Held) return std::nullopt;
    return cli::forwarded_line(*line, args);
}

// A text recognition of a file: a job that lives a moment and loads the language data on each of
// its reading threads.
bool reads_text_of_a_file(const cli::Cli* line) {
    const auto* ocr = line && line->command ? std::get_if<cli::Ocr>(&*line->command) : nullptr;
    return ocr && ocr->file;
}

int front(int argc, char** argv) {
    logger::set_timing_start();
    const double age = process::age_ms();
    // Nothing is logged unless this launch is handed over here; the program logs the others.
    log::set_sink([](log::Level, std::string_view, std::string_view) {});
    const auto self = process::exe_path();
    if (!self) {
        fmt::print(stderr, "quillmark: cannot start the program: its folder is unknown\n");
        return 1;
    }
    const auto app = self->parent_path() / cli::kAppProgram;
    const std::vector<std::string> args(argv, argv + argc);
    const auto parsed = cli::parse_launch(args);
    const auto* line = std::get_if<cli::Cli>(&parsed);
    if (const auto forward = for_the_instance(line, args)) {
        // This launch ends here, whatever the instance answers: one set of attempts, logged as
        // the program logs its own.
        logger::init_logger();
        logger::timing_mark(fmt::format("logger ready (process created {:.1f} ms before main)", age));
        const int code = forward::to_running_instance(*forward, app);
        logger::flush_log();
        return code;
    }
    if (reads_text_of_a_file(line)) process::prefer_large_heap_pages();
    const Error e = process::exec(app, argv);
    fmt::print(stderr, "quillmark: cannot start {}: {}\n", utf8::display(app), e.to_string());
    return 1;
}

}  // namespace
}  // namespace qm

int main(int argc, char** argv) { return qm::front(argc, argv); }
