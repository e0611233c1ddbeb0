// qmtool render: an annotation document drawn onto its base image.
//
//   render DOC.json BASE.png OUT.png                   the full render, written as PNG
//   render DOC.json BASE.png OUT.png --patch X,Y,W,H   only that patch, as its own image
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/annotate/render.hpp"
#include "core/annotate/sidecar_json.hpp"
#include "core/fonts/fonts.hpp"
#include "core/image/codec.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace {

// Draws an annotation document onto a base image and writes the result as PNG. run_render checks
// the arguments first, then loads document, base image and fonts in turn, stopping at the first
// failure with its error on stderr and code 1. It renders the whole image or one patch, saves it
// and prints the size of what was written.
constexpr const char* kUsage = "usage: render DOC.json BASE.png OUT.png [--patch X,Y,W,H]";

bool parse_patch(const std::string& text, qm::PxRect& out) {
    int x = 0, y = 0, w = 0, h = 0;
    // Receives a character only if text follows the fourth number, which raises the count to five
    // and refuses the input.
    char end = 0;
    if (std::sscanf(text.c_str(), "%d,%d,%d,%d%c", &x, &y, &w, &h, &end) != 4) return false;
    out = qm::PxRect{x, y, w, h};
    return true;
}

int fail(const qm::Error& e) {
    std::fprintf(stderr, "%s\n", e.to_string().c_str());
    return 1;
}

int run_render(qmtool::Args args) {
    qmtool::ArgList list(args);
    std::string patch_text;
    const bool has_patch = list.option("--patch", patch_text);
    if (list.missing_value || list.positional().size() != 3) return qmtool::usage_error(kUsage);
    qm::PxRect patch;
    if (has_patch && !parse_patch(patch_text, patch)) return qmtool::usage_error("--patch wants X,Y,W,H");
    const auto& pos = list.positional();

    std::ifstream in(pos[0], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", pos[0].c_str());
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto doc = qm::annotate::doc_from_json(text.str());
    if (!doc) return fail(doc.error());
    auto base = qm::image::load_file(pos[1]);
    if (!base) return fail(base.error());
    auto fonts = qm::fonts::Fonts::load();
    if (!fonts) return fail(fonts.error());

    qm::Rgba out;
    // render takes the plain base, whereas render_rect is given a base with the document's regions
    // already applied.
    if (has_patch)
        out = qm::annotate::render_rect(qm::annotate::apply_regions(*base, *doc), *doc, *fonts, patch);
    else
        out = qm::annotate::render(*base, *doc, *fonts);
    // Tested before saving, so a patch that misses the image leaves no output file written.
    if (out.empty()) {
        std::fprintf(stderr, "the patch lies outside the image\n");
        return 1;
    }
    auto saved = qm::image::save_file(out, pos[2], qm::ImageFormat::Png, 90);
    if (!saved) return fail(saved.error());
    std::printf("%ux%u\n", out.width(), out.height());
    return 0;
}

qmtool::Command cmd{"render",
                    "render DOC.json BASE.png OUT.png [--patch X,Y,W,H]\n"
                    "                             draw an annotation document onto its base image (or one patch of it)",
                    run_render};

}  // namespace
