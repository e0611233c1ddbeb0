// qmtool entry: dispatches to the registered command families.
#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/files/files.hpp"
#include "platform/process/process.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace qmtool {
namespace {
struct Entry {
    std::string usage;
    Handler handler;
};
// Two files may each register subcommands of one family (`overlay chip`, `overlay run`); each
// gets its own entry, chosen by the subcommand word its usage lines name.
std::multimap<std::string, Entry, std::less<>>& registry() {
    static std::multimap<std::string, Entry, std::less<>> r;
    return r;
}
bool names_subcommand(const Entry& e, std::string_view family, std::string_view sub) {
    const std::string head = std::string(family) + " " + std::string(sub);
    std::size_t at = 0;
    while ((at = e.usage.find(head, at)) != std::string::npos) {
        const std::size_t end = at + head.size();
        const bool line_start = at == 0 || e.usage[at - 1] == '\n' || e.usage[at - 1] == ' ';
        if (line_start && (end == e.usage.size() || e.usage[end] == ' ' || e.usage[end] == '\n')) return true;
        at = end;
    }
    return false;
}
}  // namespace

Command::Command(std::string_view name, std::string_view usage, Handler handler) {
    registry().emplace(std::string(name), Entry{std::string(usage), handler});
}

int usage_error(std::string_view message) {
    std::fprintf(stderr, "qmtool: %.*s\n", static_cast<int>(message.size()), message.data());
    return 2;
}

bool ArgList::flag(std::string_view name) {
    auto it = std::find(rest_.begin(), rest_.end(), name);
    if (it == rest_.end()) return false;
    rest_.erase(it);
    return true;
}

bool ArgList::option(std::string_view name, std::string& out) {
    auto it = std::find(rest_.begin(), rest_.end(), name);
    if (it == rest_.end()) return false;
    if (it + 1 == rest_.end()) {
        missing_value = true;
        rest_.erase(it);
        return false;
    }
    out = *(it + 1);
    rest_.erase(it, it + 2);
    return true;
}

}  // namespace qmtool

static int print_help() {
    std::printf("qmtool %s: developer tool over the Quillmark libraries\n\nusage: qmtool COMMAND ARGS...\n\n", QM_VERSION);
    for (const auto& [name, entry] : qmtool::registry()) std::printf("%s\n", entry.usage.c_str());
    std::printf("help\n");
    return 0;
}

int main(int argc, char** argv) {
    qm::files::install_durable_calls();
    qm::process::install_thread_namer();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") return print_help();
    auto& r = qmtool::registry();
    auto [first, last] = r.equal_range(args[0]);
    if (first == last) return qmtool::usage_error("unknown command '" + args[0] + "' (see qmtool help)");
    auto it = first;
    if (args.size() > 1)
        for (auto e = first; e != last; ++e)
            if (qmtool::names_subcommand(e->second, args[0], args[1])) it = e;
    return it->second.handler(qmtool::Args(args).subspan(1));
}
