// The headless captures of the real program against an X server of the test's own.
#include <gtest/gtest.h>

#include "core/image/codec.hpp"
#include "core/testing/testing.hpp"
#include "platform/testing/xvfb.hpp"

namespace qm::startup {
namespace {

class HeadlessCapture : public ::testing::Test {
protected:
    void SetUp() override { xvfb_ = std::make_unique<qm::testing::Xvfb>(800, 600); }
    std::string quillmark() const { return (qm::testing::bin_dir() / "quillmark").string(); }
    qm::testing::TempDir dir;
    qm::testing::ScopedEnv home{"HOME", (dir / "home").string()};
    qm::testing::ScopedEnv appdata{"APPDATA", (dir / "appdata").string()};
    qm::testing::ScopedEnv no_dialog{"QUILLMARK_NO_ERROR_DIALOG", "1"};
    std::unique_ptr<qm::testing::Xvfb> xvfb_;
};

TEST_F(HeadlessCapture, FullScreenToEveryFormat) {
    // Any other extension gives PNG under exactly the name asked for.
    const std::pair<const char*, std::string_view> cases[] = {
        {"a.png", "\x89PNG"}, {"b.jpg", "\xFF\xD8"}, {"c.webp", "RIFF"}, {"shot.bmp", "\x89PNG"}};
    for (const auto& [name, magic] : cases) {
        const auto out = dir / "shots" / name;
        ASSERT_EQ(qm::testing::run_command({quillmark(), "full", "--out", out.string()}), 0) << name;
        EXPECT_EQ(qm::testing::read_file(out).rfind(magic, 0), 0u) << name;
        auto img = image::load_file(out);
        ASSERT_TRUE(img.ok()) << name;
        EXPECT_EQ(img->width(), 800u);
        EXPECT_EQ(img->height(), 600u);
    }
}

TEST_F(HeadlessCapture, MonitorNumbers) {
    const auto out = dir / "m.png";
    ASSERT_EQ(qm::testing::run_command({quillmark(), "full", "--monitor", "1", "--cursor", "--out", out.string()}), 0);
    EXPECT_TRUE(image::load_file(out).ok());
    // Standard error is not captured by run_command; the log holds the message.
    EXPECT_EQ(qm::testing::run_command({quillmark(), "full", "--monitor", "3", "--out", (dir / "n.png").string()}), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "n.png"));
    const auto log = qm::testing::read_file(dir / "appdata" / "Quillmark" / "quillmark.log");
    EXPECT_NE(log.find("headless job failed: monitor 3 not found (1 connected)"), std::string::npos) << log;
    // No window has the focus on a bare server.
    EXPECT_EQ(qm::testing::run_command({quillmark(), "window", "--out", (dir / "w.png").string()}), 1);
    EXPECT_NE(qm::testing::read_file(dir / "appdata" / "Quillmark" / "quillmark.log").find("no foreground window"),
              std::string::npos);
}

}  // namespace
}  // namespace qm::startup
