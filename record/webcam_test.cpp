/*
 * Runs the webcam reader against cameras made of one-colour PNG files, so the colour found in the
 * slot tells which camera was read. The fixture installs a factory with testing::set_devices; each
 * call of it builds new FileCamera objects, keeps a shared handle to them in made and gives out
 * SharedCamera wrappers. The tests then start a reader, poll the slot or the ended flag, and
 * inspect the cameras through made. The mutex mu guards made, while the slot has its own mutex.
 * Format choice and pixel widening are tested first, without a thread.
 */
#include "record/webcam.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/base/log.hpp"
#include "core/image/codec.hpp"
#include "core/testing/testing.hpp"
#include "record/webcam_file.hpp"

namespace qm::webcam {
namespace {

using v4l2::V4l2Format;
using namespace std::chrono_literals;

TEST(Webcam, FormatChoiceAndPixelCopy) {
    struct Case {
        std::vector<V4l2Format> formats;
        std::optional<std::size_t> pick;
    };
    // In the first list 320 is too narrow and 1280 is wider than needed; index 2 and 3 tie at 640,
    // and the earlier one wins. In the fourth, 800 beats 1920 and index 1 comes before index 2.
    // The last puts 639 just below the limit.
    const std::vector<Case> cases = {
        {{{320, 240, 1}, {1280, 720, 1}, {640, 480, 1}, {640, 360, 1}}, 2},
        {{{320, 240, 1}}, std::nullopt},
        {{}, std::nullopt},
        {{{1920, 1080, 1}, {800, 600, 2}, {800, 448, 1}}, 1},
        {{{639, 480, 1}, {640, 480, 1}}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_format(c.formats), c.pick) << c.formats.size();

    auto px = copy_frame_bytes({1, 2, 3, 4, 5, 6}, 2, 1);
    ASSERT_TRUE(px.ok());
    EXPECT_EQ(*px, (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
    // A 2 x 1 picture needs 2 * 1 * 3 = 6 bytes, so 3 bytes are refused.
    EXPECT_FALSE(copy_frame_bytes({1, 2, 3}, 2, 1).ok());
}

// A camera the test shares with the reader, so that it can look at it after the reader is done.
class SharedCamera final : public v4l2::V4l2Device {
public:
    explicit SharedCamera(std::shared_ptr<FileCamera> cam) : cam_(std::move(cam)) {}
    std::string name() const override { return cam_->name(); }
    Result<std::vector<V4l2Format>> formats() override { return cam_->formats(); }
    Status set_format(const V4l2Format& f) override { return cam_->set_format(f); }
    Result<std::pair<uint32_t, uint32_t>> start_bgr24() override { return cam_->start_bgr24(); }
    Result<v4l2::ReadStatus> read(std::vector<uint8_t>& bgr, std::chrono::milliseconds t) override {
        return cam_->read(bgr, t);
    }

private:
    // The reader owns the wrapper through a unique_ptr and may destroy it; the camera lives on
    // through the handle in made.
    std::shared_ptr<FileCamera> cam_;
};

// Cameras made of one-colour pictures; the test keeps a look at the ones the reader gets.
class WebcamReaderTest : public ::testing::Test {
protected:
    // The installed factory captures this, so it must be removed before the fixture is destroyed.
    void TearDown() override { testing::set_devices(nullptr); }

    // One flat colour survives the scaling to the camera's format, and PNG is lossless, so a test
    // can check a single pixel for the exact value.
    std::filesystem::path picture(const char* name, uint8_t r, uint8_t g, uint8_t b) {
        Rgba img = Rgba::new_(32, 24);
        for (std::size_t i = 0; i < img.data().size(); i += 4) {
            img.data()[i] = r, img.data()[i + 1] = g, img.data()[i + 2] = b, img.data()[i + 3] = 255;
        }
        const auto path = dir.path() / name;
        // EXPECT rather than ASSERT, since a fatal assertion returns without a value and this
        // function has to return the path.
        EXPECT_TRUE(image::save_file(img, path, ImageFormat::Png, 0).ok());
        return path;
    }

    struct Camera {
        std::string name;
        std::filesystem::path file;
        std::vector<V4l2Format> formats;
        // Looping serves the single picture again and again, which keeps a reader running until it
        // is stopped.
        bool loop = true;
    };
    void cameras(std::vector<Camera> cameras_offered) {
        // The list is captured by value because the factory runs later, after cameras has
        // returned.
        testing::set_devices([this, cameras_offered] {
            std::vector<std::unique_ptr<v4l2::V4l2Device>> out;
            std::lock_guard g(mu);
            // Leaves in made just the cameras of the latest call, so a test never inspects those
            // from an earlier enumeration.
            made.clear();
            for (const auto& s : cameras_offered) {
                auto cam = std::make_shared<FileCamera>(s.name, s.file, s.formats, s.loop);
                made.push_back(cam);
                out.push_back(std::make_unique<SharedCamera>(cam));
            }
            return out;
        });
    }
    // Waits for the slot to hold a frame; gives a copy.
    std::optional<WebcamFrame> wait_frame(const FrameSlot& slot) {
        // Polls for at least 300 * 5 ms = 1.5 s before giving up. The lock is released before each
        // sleep, so the reader can store its frame.
        for (int i = 0; i < 300; ++i) {
            {
                std::lock_guard g(slot->mu);
                if (slot->frame) return slot->frame;
            }
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

    qm::testing::TempDir dir;
    std::mutex mu;
    std::vector<std::shared_ptr<FileCamera>> made;
    // Index 0 is what an untouched FileCamera reports as current; index 2 is what the format
    // choice picks. The test tells the chosen camera from the other by this difference.
    const std::vector<V4l2Format> four{{320, 240, 7}, {1280, 720, 7}, {640, 480, 7}, {640, 360, 7}};
};

TEST_F(WebcamReaderTest, NamedCameraFallbackAndFormat) {
    cameras({{"Cam A", picture("a.png", 255, 0, 0), four}, {"Cam B", picture("b.png", 0, 0, 255), four}});
    EXPECT_EQ(list_webcams(), (std::vector<std::string>{"Cam A", "Cam B"}));
    struct Case {
        std::optional<std::string> choice;
        uint8_t red, blue;  // of the frames read
        bool warned;
    };
    // "cam b" shows that names match by exact case: it falls back to the first camera with a
    // warning. Giving no name takes the first camera silently.
    for (const Case& c : {Case{"Cam B", 0, 255, false}, Case{"cam b", 255, 0, true}, Case{std::nullopt, 255, 0, false}}) {
        log::Capture logs;
        // A new slot for each case, so a frame of the previous reader cannot satisfy wait_frame.
        auto slot = std::make_shared<FrameSlotData>();
        auto reader = spawn_reader(c.choice, slot);
        ASSERT_TRUE(reader.ok()) << reader.error().to_string();
        const auto frame = wait_frame(slot);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->width, 640u);
        EXPECT_EQ(frame->height, 480u);
        ASSERT_EQ(frame->pixels.size(), 640u * 480 * 4);
        EXPECT_EQ(frame->pixels[2], c.red) << c.choice.value_or("first");  // B, G, R, A
        EXPECT_EQ(frame->pixels[0], c.blue) << c.choice.value_or("first");
        EXPECT_EQ(frame->pixels[3], 255);
        EXPECT_EQ(logs.contains("webcam \"cam b\" not found, using the first device"), c.warned);
        {
            std::lock_guard g(mu);
            const std::string chosen = c.red ? "Cam A" : "Cam B";
            for (const auto& cam : made) {
                const V4l2Format want = cam->name() == chosen ? V4l2Format{640, 480, 7} : V4l2Format{320, 240, 7};
                EXPECT_EQ(cam->current(), want) << "the first 640-wide format, on the chosen camera only";
            }
        }
        stop_reader(*reader);
        stop_reader(*reader);  // a second stop does nothing
        std::lock_guard g(slot->mu);
        EXPECT_FALSE(slot->frame) << "emptied when the reader ended";
    }
}

// With loop off, the first read serves the picture and the second reports the end, hence one frame
// served. No format reaches 640, so the camera stays at 320 x 240.
TEST_F(WebcamReaderTest, NarrowCameraKeepsItsFormatAndEndOfStreamEmptiesTheSlot) {
    cameras({{"Small", picture("s.png", 0, 255, 0), {{320, 240, 3}}, false}});
    log::Capture logs;
    auto slot = std::make_shared<FrameSlotData>();
    auto reader = spawn_reader(std::nullopt, slot);
    ASSERT_TRUE(reader.ok()) << reader.error().to_string();
    // One picture, then the end: the thread ends by itself and empties the slot.
    for (int i = 0; i < 300 && !reader->ended->load(); ++i) std::this_thread::sleep_for(5ms);
    // The camera and slot checks below rely on this: once ended is set, the thread is done with
    // both.
    ASSERT_TRUE(reader->ended->load());
    {
        std::lock_guard g(mu);
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0]->served(), 1u);
        EXPECT_EQ(made[0]->current(), (V4l2Format{320, 240, 3}));
    }
    {
        std::lock_guard g(slot->mu);
        EXPECT_FALSE(slot->frame);
    }
    EXPECT_FALSE(logs.contains("webcam stopped")) << "the end of the stream is no failure";
    const auto t0 = std::chrono::steady_clock::now();
    stop_reader(*reader);
    // Far below the 2 s limit of stop_reader: a thread that has already ended must not cost a
    // wait.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
}

TEST_F(WebcamReaderTest, NoCameraAndUnreadableFile) {
    cameras({});
    auto slot = std::make_shared<FrameSlotData>();
    auto none = spawn_reader(std::nullopt, slot);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().to_string(), "no webcam found");
    EXPECT_TRUE(list_webcams().empty());

    // FileCamera opens its file in start_bgr24, so a missing file still passes the enumeration and
    // fails at the start. The message shows that the camera's own error reaches the caller of
    // spawn_reader.
    cameras({{"Broken", dir.path() / "missing.png", four}});
    auto broken = spawn_reader(std::nullopt, slot);
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().to_string(), "webcam RGB32 output: cannot open " + (dir.path() / "missing.png").string());
}

}  // namespace
}  // namespace qm::webcam
