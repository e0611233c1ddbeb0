// The command registry of qmtool. Each area file registers its command families at start-up:
//
//   static qmtool::Command cmd{"config", "config defaults        print the default config.toml",
//                              run_config};
//
// `qmtool NAME ARGS...` runs the family NAME with ARGS (NAME itself left out). A family
// returns the process exit status. A name of two words ("overlay run") registers one
// subcommand of a family that several files share; its handler still gets the words after the
// first ("run ...").
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qmtool {

using Args = std::span<const std::string>;
using Handler = int (*)(Args args);

struct Command {
    // `usage` holds one line per subcommand for `qmtool help`.
    Command(std::string_view name, std::string_view usage, Handler handler);
};

// Prints "qmtool: MESSAGE" to standard error and returns 2 (the usage-error status).
int usage_error(std::string_view message);

// Small argument helpers: the value after `--flag`, and whether `--flag` is present. Both
// remove what they consumed from `rest`.
class ArgList {
public:
    explicit ArgList(Args args) : rest_(args.begin(), args.end()) {}
    bool flag(std::string_view name);
    // The value of `--name VALUE`; empty optional when absent. Sets `missing_value` when the
    // flag is last on the line.
    bool option(std::string_view name, std::string& out);
    const std::vector<std::string>& positional() const { return rest_; }
    bool missing_value = false;

private:
    std::vector<std::string> rest_;
};

}  // namespace qmtool
