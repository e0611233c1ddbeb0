// qmtool commands over the program's front door: the command line, forwarding between
// instances, error classes, swap repair and the key store.
#include <cstdio>
#include <fmt/core.h>

#include "app/cli/cli.hpp"
#include "app/errors/errors.hpp"
#include "platform/files/files.hpp"
#include "platform/instance/instance.hpp"
#include "platform/keystore/keystore.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace {

int run_cli(qmtool::Args args) {
    std::vector<std::string> line{"quillmark"};
    line.insert(line.end(), args.begin(), args.end());
    auto r = qm::cli::parse_cli(line);
    if (auto* e = std::get_if<qm::cli::ParseError>(&r)) {
        fmt::print(e->use_stderr() ? stderr : stdout, "{}", e->text());
        return e->exit_code();
    }
    const auto& cli = std::get<qm::cli::Cli>(r);
    fmt::print("tray {}\nsmoke_test {}\n", cli.tray, cli.smoke_test);
    if (cli.command)
        fmt::print("command {}\n", qm::to_string(qm::cli::to_shell_command(*cli.command)));
    else
        fmt::print("command none\n");
    return 0;
}

int run_forwarded(qmtool::Args args) {
    auto c = qm::cli::parse_forwarded_args(args);
    fmt::print("{}\n", c ? qm::to_string(*c) : "none");
    return 0;
}

int run_instance(qmtool::Args args) {
    if (args.empty()) return qmtool::usage_error("instance: status, send ARGS... or send-raw SOCKET ARGS...");
    const std::string& sub = args[0];
    if (sub == "status") {
        auto dir = qm::system::runtime_dir();
        if (!dir) {
            fmt::print("runtime folder unavailable: {}\n", dir.error().to_string());
            return 1;
        }
        fmt::print("lock {}\nsocket {}\n", qm::system::lock_path(*dir).string(), qm::system::socket_path(*dir).string());
        auto a = qm::system::acquire_single_instance();
        fmt::print("state {}\n", a.state == qm::system::Acquired::State::Acquired ? "free"
                                 : a.state == qm::system::Acquired::State::Held   ? "held"
                                                                                  : "failed");
        if (auto inst = qm::system::find_running_instance()) fmt::print("instance pid {}\n", inst->pid);
        return 0;
    }
    if (sub == "send") {
        const bool ok = qm::system::forward_to_running_instance(args.subspan(1));
        fmt::print("{}\n", ok ? "delivered" : "not delivered");
        return ok ? 0 : 1;
    }
    if (sub == "send-raw" && args.size() >= 2) {
        std::vector<std::string> rest(args.begin() + 2, args.end());
        const bool ok = qm::system::send_raw(args[1], qm::system::kIpcTag, qm::system::encode_payload(rest));
        fmt::print("{}\n", ok ? "answered" : "refused");
        return ok ? 0 : 1;
    }
    return qmtool::usage_error("instance: unknown subcommand " + sub);
}

int run_errors(qmtool::Args args) {
    if (args.size() != 2 || args[0] != "classify") return qmtool::usage_error("errors classify TEXT");
    const auto cls = qm::errors::classify_os(args[1]);
    fmt::print("class {}\ntext {}\n", static_cast<int>(cls), qm::errors::describe(cls, "(fallback)", ""));
    return 0;
}

int run_swaps(qmtool::Args args) {
    if (args.size() != 1) return qmtool::usage_error("swaps DIR");
    std::error_code ec;
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(args[0], ec))
        if (qm::portable::files::restore_swaps(e.path())) {
            fmt::print("repaired {}\n", e.path().string());
            ++n;
        }
    if (ec) return qmtool::usage_error(fmt::format("cannot list {}: {}", args[0], ec.message()));
    fmt::print("{} repaired\n", n);
    return 0;
}

int run_keystore(qmtool::Args args) {
    const auto ks = qm::keystore::KeyStore::user();
    if (args.size() == 3 && args[0] == "get") {
        auto v = ks.get(args[1], args[2]);
        if (!v) return qmtool::usage_error(v.error().to_string());
        if (!*v) {
            fmt::print("none\n");
            return 1;
        }
        if (auto* d = std::get_if<std::uint32_t>(&**v))
            fmt::print("dword {}\n", *d);
        else
            fmt::print("sz {}\n", std::get<std::string>(**v));
        return 0;
    }
    if (args.size() == 5 && args[0] == "set" && (args[3] == "dword" || args[3] == "sz")) {
        qm::keystore::Value value = args[4];
        if (args[3] == "dword") {
            auto n = qm::cli::parse_monitor(args[4]);  // a plain decimal number
            if (!n && args[4] != "0") return qmtool::usage_error("dword wants a decimal number");
            if (n && *n > UINT32_MAX) return qmtool::usage_error("dword value too large");
            value = static_cast<std::uint32_t>(n ? *n : 0);
        }
        auto r = ks.set(args[1], args[2], value);
        if (!r) return qmtool::usage_error(r.error().to_string());
        return 0;
    }
    if (args.size() == 3 && args[0] == "delete") {
        auto r = ks.remove(args[1], args[2]);
        if (!r) return qmtool::usage_error(r.error().to_string());
        return 0;
    }
    return qmtool::usage_error("keystore get SUBKEY NAME | set SUBKEY NAME dword|sz VALUE | delete SUBKEY NAME");
}

qmtool::Command cli_cmd{"cli", "cli ARGS...                parse a quillmark command line; print the shell command", run_cli};
qmtool::Command fwd_cmd{"forwarded", "forwarded ARGS...          the shell command of a forwarded list, or none",
                        run_forwarded};
qmtool::Command inst_cmd{"instance",
                         "instance status            lock and socket paths, lock state, running instance\n"
                         "instance send ARGS...      forward ARGS to the running instance\n"
                         "instance send-raw SOCKET ARGS...  send a message to a socket without checks",
                         run_instance};
qmtool::Command err_cmd{"errors", "errors classify TEXT        the error class and user text of TEXT", run_errors};
qmtool::Command swap_cmd{"swaps", "swaps DIR                  repair interrupted file swaps in DIR", run_swaps};
qmtool::Command ks_cmd{"keystore",
                       "keystore get SUBKEY NAME | set SUBKEY NAME dword|sz VALUE | delete SUBKEY NAME",
                       run_keystore};

}  // namespace
