// qmtool nv12 / record: the recording engine from a shell.
//
//   nv12 IN.png OUT.nv12
//
// writes the NV12 bytes of an even-sized image (luma plane, then interleaved U/V).
#include <cstdio>
#include <fstream>
#include <string>

#include "core/image/codec.hpp"
#include "record/convert.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "qmtool: %s\n", message.c_str());
    return 1;
}

int run_nv12(qmtool::Args args) {
    if (args.size() != 2) return qmtool::usage_error("usage: nv12 IN.png OUT.nv12");
    auto image = qm::image::load_file(args[0]);
    if (!image) return fail(image.error().to_string());
    const uint32_t w = image->width(), h = image->height();
    if (w == 0 || h == 0 || w % 2 || h % 2) return fail("the image must have an even width and height (" +
                                                         std::to_string(w) + "x" + std::to_string(h) + ")");
    // Rgba holds R, G, B, A; the converter reads B, G, R, A.
    std::vector<uint8_t> bgra = image->data();
    for (std::size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
    std::vector<uint8_t> out(qm::convert::nv12_size(w, h));
    if (auto st = qm::convert::bgra_to_nv12(bgra.data(), bgra.size(), std::size_t(w) * 4, w, h, out.data(), out.size());
        !st)
        return fail(st.error().to_string());
    std::ofstream f(args[1], std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    f.close();
    if (!f) return fail("cannot write " + args[1]);
    return 0;
}

qmtool::Command nv12_cmd{"nv12", "nv12 IN.png OUT.nv12   the NV12 bytes of an even-sized image", run_nv12};

}  // namespace
