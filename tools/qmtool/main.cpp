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
std::map<std::string, Entry, std::less<>>& registry() {
    static std::map<std::string, Entry, std::less<>> r;
    return r;
}
}  // namespace

Command::Command(std::string_view name, std::string_view usage, Handler handler) {
    registry()[std::string(name)] = Entry{std::string(usage), handler};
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
    // A family may be split among files by its second word ("overlay run", "overlay chip"): the
    // two-word name is looked up first, and either way the handler gets the words after the first.
    if (args.size() >= 2)
        if (auto two = r.find(args[0] + " " + args[1]); two != r.end())
            return two->second.handler(qmtool::Args(args).subspan(1));
    auto it = r.find(args[0]);
    if (it == r.end()) return qmtool::usage_error("unknown command '" + args[0] + "' (see qmtool help)");
    return it->second.handler(qmtool::Args(args).subspan(1));
}
