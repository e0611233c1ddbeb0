// qmtool scroll-page: a window to test the scrolling capture against.
//
//   scroll-page W H ROWS STEP [--dump PAGE.png]
//
// Shows an X window titled "scroll-page" whose W x H content is a synthetic page of ROWS rows of
// text-like noise (no two rows alike), moved STEP rows per wheel notch. Prints "ready WID X Y"
// (the window and where its content lies on screen) once it shows, then serves it until it is
// closed. --dump first writes the whole page, as a scrolling capture should produce it.
#include <charconv>
#include <cstdio>

#include "core/image/codec.hpp"
#include "platform/scroll_page/scroll_page.hpp"
#include "stitch/testing/pages.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace {

constexpr const char* kUsage = "usage: scroll-page W H ROWS STEP [--dump PAGE.png]";

bool parse(const std::string& s, uint32_t& out) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && out > 0;
}

int run_scroll_page(qmtool::Args args) {
    qmtool::ArgList a(args);
    std::string dump;
    a.option("--dump", dump);
    const auto& pos = a.positional();
    uint32_t w = 0, h = 0, rows = 0, step = 0;
    if (a.missing_value || pos.size() != 4 || !parse(pos[0], w) || !parse(pos[1], h) || !parse(pos[2], rows) ||
        !parse(pos[3], step))
        return qmtool::usage_error(kUsage);
    qm::stitch::testing::PageLayout layout;
    layout.width = w;
    layout.frame_height = h;
    layout.content_rows = rows;
    const qm::stitch::testing::Page page(layout);
    if (!dump.empty()) {
        if (auto st = qm::image::save_file(page.expected(), dump, qm::ImageFormat::Png, 0); !st.ok()) {
            std::fprintf(stderr, "qmtool: %s\n", st.error().to_string().c_str());
            return 1;
        }
    }
    qm::scroll_page::PageWindow page_window;
    page_window.width = w;
    page_window.height = h;
    page_window.last_position = page.last_position(0);
    page_window.rows_per_notch = step;
    page_window.frame = [&page](uint64_t position) { return page.frame(0, position, position == page.last_position(0)); };
    page_window.on_ready = [](uint64_t window, int32_t x, int32_t y) {
        std::printf("ready %llu %d %d\n", static_cast<unsigned long long>(window), x, y);
        std::fflush(stdout);
    };
    if (auto st = qm::scroll_page::run(page_window); !st.ok()) {
        std::fprintf(stderr, "qmtool: %s\n", st.error().to_string().c_str());
        return 1;
    }
    return 0;
}

qmtool::Command scroll_page_cmd{"scroll-page", "scroll-page W H ROWS STEP [--dump PAGE.png]  a wheel-scrolled test page",
                                run_scroll_page};

}  // namespace
