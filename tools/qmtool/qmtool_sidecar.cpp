// qmtool sidecar: the annotation document's sidecar JSON and the editable sidecar files.
//
//   sidecar check FILE.json   read the document; print it back in the written form, or the
//                             reading error (exit 1)
//   sidecar save IMAGE DOC.json
//                             write IMAGE's editable sidecar with IMAGE itself as the base
//                             image; print the two paths written
//   sidecar load IMAGE        print the document of IMAGE's sidecar, or why it has none (exit 1)
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

#include "core/annotate/sidecar_files.hpp"
#include "core/annotate/sidecar_json.hpp"
#include "core/base/log.hpp"
#include "core/image/codec.hpp"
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

int fail(const qm::Error& e) {
    std::printf("%s\n", e.to_string().c_str());
    return 1;
}

int save(qmtool::Args args) {
    if (args.size() != 2) return qmtool::usage_error("usage: sidecar save IMAGE DOC.json");
    std::ifstream in(args[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", args[1].c_str());
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto doc = qm::annotate::doc_from_json(text.str());
    if (!doc) return fail(doc.error());
    auto base = qm::image::load_file(args[0]);
    if (!base) return fail(base.error());
    if (auto saved = qm::annotate::save_sidecar(args[0], *base, *doc); !saved) return fail(saved.error());
    const auto pair = qm::annotate::sidecar_paths(args[0]);
    std::printf("%s\n%s\n", pair->base.c_str(), pair->document.c_str());
    return 0;
}

int load(qmtool::Args args) {
    if (args.size() != 1) return qmtool::usage_error("usage: sidecar load IMAGE");
    qm::log::Capture capture;
    auto loaded = qm::annotate::load_sidecar(args[0]);
    for (const auto& line : capture.lines()) std::printf("%s\n", line.message.c_str());
    if (!loaded) return fail(loaded.error());
    if (!*loaded) {
        if (capture.lines().empty()) std::printf("no edit sidecar for %s\n", args[0].c_str());
        return 1;
    }
    auto json = qm::annotate::doc_to_json((*loaded)->second);
    if (!json) return fail(json.error());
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
    {"save", save},
    {"load", load},
};

int run_sidecar(qmtool::Args args) {
    if (!args.empty())
        for (const Sub& s : kSubs)
            if (args[0] == s.name) return s.run(args.subspan(1));
    return qmtool::usage_error("usage: sidecar check FILE.json | save IMAGE DOC.json | load IMAGE");
}

qmtool::Command cmd{"sidecar",
                    "sidecar check FILE.json      read an annotation sidecar; print it back as written, or its error\n"
                    "sidecar save IMAGE DOC.json  write IMAGE's editable sidecar (IMAGE as its base)\n"
                    "sidecar load IMAGE           print the document of IMAGE's editable sidecar, or why it has none",
                    run_sidecar};

}  // namespace
