// qmtool config load DIR, qmtool config read --path doc|value FILE: the settings loader with
// DIR as the data folder, and one read path over a file without repair or normalisation. The
// "config" family's entry (qmtool_config.cpp) forwards these two subcommands here.
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/config/load.hpp"
#include "core/toml/parser.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace qmtool {

namespace {
void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }
}  // namespace

int config_load(Args args) {
    if (args.size() != 1) return usage_error("usage: qmtool config load DIR");
    const qm::config::Config c = qm::config::load_from(std::filesystem::path(args[0]) / "config.toml");
    print(c.to_toml());
    return 0;
}

int config_read(Args args) {
    ArgList list(args);
    std::string path;
    if (!list.option("--path", path) || (path != "doc" && path != "value") || list.positional().size() != 1)
        return usage_error("usage: qmtool config read --path doc|value FILE");
    const std::string file = list.positional()[0];
    auto bytes = qm::config::read_with_retry(file);
    if (!bytes.ok()) {
        std::printf("error: %s\n", bytes.error().context("reading " + file).to_string().c_str());
        return 1;
    }
    const std::string& text = bytes.value();
    auto r = path == "doc" ? qm::config::read_text_document(text) : qm::config::read_text_value(text);
    if (r.ok()) {
        print(r.value().to_toml());
        return 0;
    }
    const qm::config::ReadError& e = r.error();
    std::string line = "error: " + e.message() + "; key: " + e.dotted_path();
    if (e.position() && e.document()) {
        const auto lc = qm::tomldoc::line_col(*e.document(), e.position()->begin);
        line += "; at: " + std::to_string(lc.line) + ":" + std::to_string(lc.column);
    }
    std::printf("%s\n", line.c_str());
    return 1;
}

}  // namespace qmtool
