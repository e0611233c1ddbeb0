// qmtool config defaults, qmtool paths: the default settings file and the per-user folders.
#include <cstdio>

#include "core/config/config.hpp"
#include "core/config/folders.hpp"
#include "core/naming/utf8.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace qmtool {
// The loader and the read paths live in qmtool_config_read.cpp.
int config_load(Args args);
int config_read(Args args);
}  // namespace qmtool

namespace {

int run_config(qmtool::Args args) {
    if (!args.empty() && args[0] == "load") return qmtool::config_load(args.subspan(1));
    if (!args.empty() && args[0] == "read") return qmtool::config_read(args.subspan(1));
    if (args.size() == 1 && args[0] == "defaults") {
        const std::string text = qm::config::Config::default_().to_toml();
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    return qmtool::usage_error("usage: qmtool config defaults");
}

int run_paths(qmtool::Args args) {
    if (!args.empty()) return qmtool::usage_error("usage: qmtool paths");
    const auto config = qm::config::Config::default_();
    std::printf("data_dir=%s\nsave_root=%s\n", qm::utf8::display(qm::config::data_dir()).c_str(),
                qm::utf8::display(qm::config::save_root(config)).c_str());
    return 0;
}

qmtool::Command config_cmd{"config", "config defaults                      print config.toml of the default settings\n"
                                     "config load DIR                      load DIR/config.toml as the program does; print the settings\n"
                                     "config read --path doc|value FILE    read FILE on one read path; print the settings or the error",
                           run_config};
qmtool::Command paths_cmd{"paths", "paths                                print data_dir= and save_root= for this environment",
                          run_paths};

}  // namespace
