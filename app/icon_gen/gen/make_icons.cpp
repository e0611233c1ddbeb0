// Build-time generator of the stored orb icons: renders the tray sizes and the window icon with
// the orb renderer and writes them as C++ arrays, so the program shows its tray icon without
// running the ray marcher. Usage: make_icons OUT.cpp
#include <cstdio>
#include <string>

#include "logo/orb.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons OUT.cpp\n");
        return 2;
    }
    constexpr unsigned kSizes[] = {16, 20, 24, 32, 64};
    std::string out =
        "// Generated at build time by make_icons from the orb renderer; do not edit.\n"
        "#include \"app/icon_gen/icon_gen.hpp\"\n\n"
        "namespace qm::icon_gen {\nnamespace {\n";
    for (unsigned size : kSizes) {
        const auto img = qm::logo::render_icon(size);
        out += "const unsigned char kIcon" + std::to_string(size) + "[] = {";
        for (std::size_t i = 0; i < img.size(); ++i) {
            if (i % 24 == 0) out += "\n";
            out += std::to_string(img[i]) + ",";
        }
        out += "\n};\n";
    }
    out += "}  // namespace\n\n"
           "std::optional<std::span<const uint8_t>> prerendered(uint32_t size) {\n"
           "    switch (size) {\n";
    for (unsigned size : kSizes)
        out += "        case " + std::to_string(size) + ": return std::span<const uint8_t>(kIcon" +
               std::to_string(size) + ");\n";
    out += "        default: return std::nullopt;\n    }\n}\n\n}  // namespace qm::icon_gen\n";

    const std::string path = argv[1];
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "make_icons: cannot write %s\n", tmp.c_str());
        return 1;
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "make_icons: cannot rename %s\n", tmp.c_str());
        return 1;
    }
    return 0;
}
