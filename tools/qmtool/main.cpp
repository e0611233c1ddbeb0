// qmtool entry: dispatches to the registered command families.
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "platform/files/files.hpp"
#include "platform/process/process.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace qmtool {
namespace {
struct Entry {
    std::string usage;
    Handler handler;
};
// Two area files may share a family name (each with its own subcommands): both are kept.
std::map<std::string, std::vector<Entry>, std::less<>>& registry() {
    static std::map<std::string, std::vector<Entry>, std::less<>> r;
    return r;
}

// The entry of a shared family whose usage has a line "NAME SUB ..."; the first one otherwise.
const Entry& pick(const std::string& name, const std::vector<Entry>& entries, const std::vector<std::string>& args) {
    if (entries.size() > 1 && args.size() > 1) {
        const std::string line = name + " " + args[1];
        for (const Entry& e : entries)
            for (std::size_t at = 0; (at = e.usage.find(line, at)) != std::string::npos; at += line.size()) {
                const bool starts = at == 0 || e.usage[at - 1] == '\n';
                const std::size_t end = at + line.size();
                if (starts && (end == e.usage.size() || e.usage[end] == ' ' || e.usage[end] == '\n')) return e;
            }
    }
    return entries.front();
}
}  // namespace

Command::Command(std::string_view name, std::string_view usage, Handler handler) {
    registry()[std::string(name)].push_back(Entry{std::string(usage), handler});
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
    for (const auto& [name, entries] : qmtool::registry())
        for (const auto& entry : entries) std::printf("%s\n", entry.usage.c_str());
    std::printf("help\n");
    return 0;
}

int main(int argc, char** argv) {
    qm::files::install_durable_calls();
    qm::process::install_thread_namer();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") return print_help();
    auto& r = qmtool::registry();
    auto it = r.find(args[0]);
    if (it == r.end()) return qmtool::usage_error("unknown command '" + args[0] + "' (see qmtool help)");
    return qmtool::pick(args[0], it->second, args).handler(qmtool::Args(args).subspan(1));
}
