// Build-time renderer of the installed icons: draws the orb at each size with the orb renderer
// and writes OUT/<N>x<N>/apps/quillmark.png, the layout of the hicolor icon theme.
// Usage: render_icons OUT SIZE...
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/image/codec.hpp"
#include "logo/orb.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: render_icons OUT SIZE...\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string text = argv[i];
        uint32_t size = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
        if (ec != std::errc() || end != text.data() + text.size() || size == 0 || size > 1024) {
            std::fprintf(stderr, "render_icons: not an icon size: %s\n", text.c_str());
            return 2;
        }
        const auto dir = out / (text + "x" + text) / "apps";
        std::error_code dir_ec;
        std::filesystem::create_directories(dir, dir_ec);
        const auto img = qm::Rgba::from_raw(size, size, qm::logo::render_icon(size));
        if (auto st = qm::image::save_file(img, dir / "quillmark.png", qm::ImageFormat::Png, 0); !st) {
            std::fprintf(stderr, "render_icons: %s\n", st.error().to_string().c_str());
            return 1;
        }
    }
    return 0;
}
