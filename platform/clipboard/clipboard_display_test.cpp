// The clipboard against another X11 client (xclip) on a private X server: what we put, xclip
// reads byte for byte; what xclip puts, we read; the targets lists; large payloads both ways.
#include <gtest/gtest.h>

#include "platform/x11/xlib.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <set>
#include <sstream>

#include "core/image/codec.hpp"
#include "core/testing/testing.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "platform/clipboard/payloads.hpp"
#include "platform/testing/xvfb.hpp"
#include "platform/x11/x11.hpp"

namespace qm::clipboard {
namespace {

class Env : public ::testing::Environment {
public:
    void SetUp() override { xvfb = std::make_unique<qm::testing::Xvfb>(320, 240); }
    void TearDown() override {
        stop_sequence_watch();
        release();
        xvfb.reset();
    }
    std::unique_ptr<qm::testing::Xvfb> xvfb;
};
const auto* const env = ::testing::AddGlobalTestEnvironment(new Env);

std::string xclip_out(const std::string& target) {
    std::string out;
    const int rc = qm::testing::run_command({"xclip", "-selection", "clipboard", "-o", "-t", target}, &out);
    EXPECT_EQ(rc, 0) << "xclip -o -t " << target;
    return out;
}

std::set<std::string> xclip_targets() {
    std::istringstream in(xclip_out("TARGETS"));
    std::set<std::string> out;
    for (std::string line; std::getline(in, line);) out.insert(line);
    return out;
}

// The window that owns CLIPBOARD now (0 when nobody does).
unsigned long clipboard_owner() {
    auto conn = qm::x11::Connection::open();
    if (!conn) return 0;
    return XGetSelectionOwner(conn->get(), XInternAtom(conn->get(), "CLIPBOARD", False));
}

void xclip_in(const std::filesystem::path& file, const std::string& target) {
    const unsigned long before = clipboard_owner();
    ASSERT_EQ(qm::testing::run_command({"xclip", "-selection", "clipboard", "-t", target, "-i", file.string()}), 0);
    // xclip answers from a child it forks; wait until that child owns the selection (a new
    // owner window, whether we or an earlier xclip held it before).
    for (int i = 0; i < 400; ++i) {
        const unsigned long now = clipboard_owner();
        if (now != 0 && now != before) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string str(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

// A picture with detail everywhere, so its PNG is large and every row differs.
Rgba test_picture(uint32_t w, uint32_t h) {
    Rgba img = Rgba::new_(w, h);
    auto& d = img.data();
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            seed = seed * 1103515245 + 12345;
            uint8_t* p = d.data() + (std::size_t(y) * w + x) * 4;
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = uint8_t(seed >> 24);
            p[3] = uint8_t(x + y < 40 ? 128 : 255);
        }
    return img;
}

TEST(ClipboardDisplay, TextGoesOutWithItsTargetsAndComesBack) {
    const std::string text = "h\xC3\xA9llo \xE2\x9C\x93\nsecond line";
    ASSERT_TRUE(copy_text(text).ok());
    EXPECT_TRUE(is_owner());
    EXPECT_EQ(xclip_out("UTF8_STRING"), text);
    EXPECT_EQ(xclip_out("text/plain;charset=utf-8"), text);
    EXPECT_EQ(xclip_targets(), (std::set<std::string>{"TARGETS", "TIMESTAMP", "UTF8_STRING", "text/plain;charset=utf-8",
                                                      "x-kde-passwordManagerHint"}));
    EXPECT_EQ(xclip_out("x-kde-passwordManagerHint"), "secret");
    EXPECT_EQ(read_text(), text) << "the program reads its own copy through the selection";
    EXPECT_FALSE(read_target("image/png")) << "a target the set does not hold is refused";

    ALLOW_HISTORY = true;
    ASSERT_TRUE(copy_text("").ok());
    ALLOW_HISTORY = false;
    EXPECT_EQ(xclip_targets().count("x-kde-passwordManagerHint"), 0u) << "history allowed: no marker";
    EXPECT_EQ(read_text(), "");
}

TEST(ClipboardDisplay, LargeImageIsServedWholeInPieces) {
    const Rgba img = test_picture(4000, 3000);
    auto set = image_formats(img, std::nullopt);
    ASSERT_TRUE(set.ok());
    const auto png = (*set)[0].bytes;
    const auto bmp = bmp_file(dib_payload(img));
    ASSERT_GT(png.size(), 1u << 20) << "the PNG is large enough to need several pieces";
    ASSERT_TRUE(put_formats(std::move(*set)).ok());

    EXPECT_EQ(xclip_targets(), (std::set<std::string>{"TARGETS", "TIMESTAMP", "image/png", "image/bmp",
                                                      "x-kde-passwordManagerHint"}));
    const std::string got_png = xclip_out("image/png");
    EXPECT_TRUE(got_png == str(png)) << "xclip's PNG differs: " << got_png.size() << " vs " << png.size() << " bytes";
    // The BMP is made from the PNG for each reader, twice side by side too.
    for (int round = 0; round < 2; ++round) {
        std::string side;
        std::thread other([&] { side = xclip_out("image/bmp"); });
        const std::string got_bmp = xclip_out("image/bmp");
        other.join();
        EXPECT_TRUE(got_bmp == str(bmp)) << "xclip's BMP differs: " << got_bmp.size() << " vs " << bmp.size() << " bytes";
        EXPECT_TRUE(side == str(bmp)) << "the second reader's BMP differs: " << side.size() << " bytes";
    }

    auto back = read_image();
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == img) << "the program reads the large image back through the selection";
}

TEST(ClipboardDisplay, FileCopyOffersTheFileManagerTargets) {
    qm::testing::TempDir dir;
    const auto file = dir / "shot 1.png";
    qm::testing::write_file(file, "x");
    const Rgba img = test_picture(4, 3);
    ASSERT_TRUE(file_formats(file, &img).ok());
    EXPECT_EQ(xclip_targets(),
              (std::set<std::string>{"TARGETS", "TIMESTAMP", "text/uri-list", "x-special/gnome-copied-files",
                                     "image/png", "image/bmp", "x-kde-passwordManagerHint"}));
    EXPECT_EQ(xclip_out("text/uri-list"), file_uri(file) + "\r\n");
    EXPECT_EQ(xclip_out("x-special/gnome-copied-files"), "copy\n" + file_uri(file));
}

TEST(ClipboardDisplay, ReadsWhatAnotherProgramPut) {
    qm::testing::TempDir dir;
    ASSERT_TRUE(copy_text("ours").ok());

    qm::testing::write_file(dir / "t.txt", "from xclip \xE2\x9C\x93");
    xclip_in(dir / "t.txt", "UTF8_STRING");
    // Our owner thread learns of the takeover from its SelectionClear event, a moment later.
    for (int i = 0; i < 400 && is_owner(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(is_owner()) << "another client took the clipboard over";
    EXPECT_EQ(read_text(), "from xclip \xE2\x9C\x93");
    EXPECT_FALSE(read_image());

    // A large PNG comes in pieces from xclip too.
    const Rgba img = test_picture(1200, 900);
    ASSERT_TRUE(image::save_file(img, dir / "big.png", ImageFormat::Png, 90).ok());
    xclip_in(dir / "big.png", "image/png");
    auto back = read_image();
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == img);

    // Something that is not a PNG under that name is ignored; a bitmap is read instead.
    qm::testing::write_file(dir / "fake.png", "not a png");
    xclip_in(dir / "fake.png", "image/png");
    EXPECT_FALSE(read_image());
    const auto bmp = bmp_file(dibv5_payload(img));
    qm::testing::write_file(dir / "i.bmp", str(bmp));
    xclip_in(dir / "i.bmp", "image/bmp");
    back = read_image();
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == img);

    // The owner thread ended when xclip took over; the next copy starts a fresh one.
    ASSERT_TRUE(copy_text("ours again").ok());
    EXPECT_TRUE(is_owner());
    EXPECT_EQ(xclip_out("UTF8_STRING"), "ours again");
}

}  // namespace
}  // namespace qm::clipboard

namespace qm::clipboard {
namespace {

// The change count moves with every new owner, ours and another program's alike, and stands
// still while nobody copies.
TEST(ClipboardDisplay, SequenceNumberCountsOwnerChanges) {
    qm::testing::TempDir dir;
    const uint32_t start = sequence_number();
    const auto wait_past = [](uint32_t n) {
        for (int i = 0; i < 400 && sequence_number() <= n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return sequence_number();
    };
    ASSERT_TRUE(copy_text("one").ok());
    const uint32_t after_ours = wait_past(start);
    EXPECT_GT(after_ours, start) << "our own copy counts";
    EXPECT_EQ(sequence_number(), after_ours) << "nothing copied: the count stands still";

    qm::testing::write_file(dir / "t.txt", "theirs");
    xclip_in(dir / "t.txt", "UTF8_STRING");
    EXPECT_GT(wait_past(after_ours), after_ours) << "another program's copy counts";
}

}  // namespace
}  // namespace qm::clipboard
