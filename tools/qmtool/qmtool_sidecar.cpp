// qmtool sidecar: the annotation document's sidecar JSON.
//
//   sidecar check FILE.json   read the document; print it back in the written form, or the
//                             reading error (exit 1)
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

#include "core/annotate/sidecar_json.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace {

int check(qmtool::Args args) {
    if (args.size() != 1) return qmtool::usage_error("usage: sidecar check FILE.json");
    std::ifstream in(args[0], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", args[0].c_str());
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto doc = qm::annotate::doc_from_json(text.str());
    if (!doc) {
        std::printf("%s\n", doc.error().to_string().c_str());
        return 1;
    }
    auto json = qm::annotate::doc_to_json(*doc);
    if (!json) {
        std::printf("%s\n", json.error().to_string().c_str());
        return 1;
    }
    std::fwrite(json->data(), 1, json->size(), stdout);
    return 0;
}

struct Sub {
    std::string_view name;
    int (*run)(qmtool::Args);
};
// Subcommands of the family; more are added here as the sidecar files grow tools.
constexpr Sub kSubs[] = {
    {"check", check},
};

int run_sidecar(qmtool::Args args) {
    if (!args.empty())
        for (const Sub& s : kSubs)
            if (args[0] == s.name) return s.run(args.subspan(1));
    return qmtool::usage_error("usage: sidecar check FILE.json");
}

qmtool::Command cmd{"sidecar",
                    "sidecar check FILE.json      read an annotation sidecar; print it back as written, or its error",
                    run_sidecar};

}  // namespace
