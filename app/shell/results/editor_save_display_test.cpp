// Save in an Editor Window on a history item, through the shell as a user meets it: the window
// gets the keys and the drag, Ctrl+S goes out as the session's capture, the shell runs the real
// capture-save job on a real history folder, and the job's answer reaches the window. After a
// save that holds, closing the window and quitting ask nothing; after one that fails they ask.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/l10n/l10n.hpp"
#include "app/shell/captures/captures.hpp"
#include "app/shell/recording/test_env.hpp"
#include "app/shell/results/results.hpp"
#include "app/shell/windows/test_shell.hpp"
#include "core/fonts/fonts.hpp"
#include "core/image/codec.hpp"
#include "history/store.hpp"
#include "platform/testing/xvfb.hpp"

namespace qm::shell::test {
namespace {

using gui::InputEvent;
using gui::Key;

// A desktop on which the windows' native sides are not found: the windows run their passes on
// the headless backend and are never styled.
class NoNativeWindows final : public FakeSide {
public:
    std::optional<NativeHandle> find_own_window(std::string_view) override { return std::nullopt; }
};

class EditorSave : public ShellFixture {
protected:
    NoNativeWindows no_native;
    qm::testing::Xvfb xvfb{1280, 800};
    qm::testing::TempDir dir;
    qm::testing::ScopedEnv home{"HOME", (dir / "home").string()};
    std::shared_ptr<FakeRecordingEnv> recording = std::make_shared<FakeRecordingEnv>();
    std::shared_ptr<UpdateEnv> update = std::make_shared<UpdateEnv>();
    std::shared_ptr<history::HistoryStore> store;
    std::filesystem::path picture;
    int64_t item = 0;
    std::vector<std::string> toasts;
    std::vector<std::string> discard_questions;
    std::pair<Sender<std::vector<std::string>>, Receiver<std::vector<std::string>>> ipc = channel<std::vector<std::string>>();

    void SetUp() override {
        ShellFixture::SetUp();
        // The capture-save job runs on a thread of its own, as in the program.
        workers::set_thread_starter(old_starter);
        l10n::set_language("en");
        const auto shots = dir / "shots";
        std::filesystem::create_directories(shots);
        auto opened = history::HistoryStore::open(shots);
        ASSERT_TRUE(opened) << opened.error().to_string();
        store = *opened;
        picture = shots / "capture.png";
        Rgba image = Rgba::new_(320, 200);
        for (uint32_t y = 0; y < 200; ++y)
            for (uint32_t x = 0; x < 320; ++x) image.set_pixel(x, y, {40, 90, 160, 255});
        ASSERT_TRUE(image::save_file(image, picture, ImageFormat::Png, 90));
        auto id = store->record_saved({picture, "", "", "region", 320, 200, history::ItemKind::Image});
        ASSERT_TRUE(id) << id.error().to_string();
        item = *id;
    }

    std::unique_ptr<Shell> shell() {
        ShellHandlers h;
        windows::install_window_handlers(h);
        install_result_handlers(h, recording, update);
        h.start_capture_save = [](Shell& s, CaptureOutput out) { captures::start_capture_save(s, std::move(out)); };
        h.show_result_toast = [this](Shell&, const ToastContent& t) { toasts.push_back(t.title()); };
        h.ask_discard_question = [this](Shell&, workers::DiscardPurpose) { discard_questions.push_back("asked"); };
        config::Config config = config::Config::default_();
        config.history.folder = (dir / "shots").string();
        config.general.copy_to_clipboard = false;
        auto s = make(std::move(h), std::move(config));
        // The program's fonts, as the Editor draws its shapes and their handles with them.
        auto fonts = fonts::Fonts::load();
        EXPECT_TRUE(fonts) << fonts.error().to_string();
        if (fonts) s->state.fonts = std::make_shared<const fonts::Fonts>(std::move(*fonts));
        s->state.history = store;
        s->ipc_rx = std::move(ipc.second);
        windows::window_set(*s).side = &no_native;
        return s;
    }

    void frame(Shell& s) {
        seconds += 0.05;
        ctx.begin_frame();
        gui::run_frame(ctx, s, root_viewport());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    template <class Pred>
    bool frames_until(Shell& s, Pred done, int limit = 1200) {
        for (int i = 0; i < limit && !done(); ++i) frame(s);
        return done();
    }

    // Opens the item in an Editor Window, as the History window's Edit does, and waits until
    // it is on screen; its native window.
    gui::HeadlessBackend::Window* open(Shell& s) {
        auto image = image::load_file(picture);
        EXPECT_TRUE(image);
        EditorRequest r;
        r.doc.base_width = image->width();
        r.doc.base_height = image->height();
        r.base = std::move(*image);
        r.editing = item;
        r.name = "capture.png";
        r.mode = "region";
        s.handlers.open_editor_window(s, std::move(r));
        const gui::Id id = gui::make_id("capture.png - Quillmark Editor");
        for (int i = 0; i < 60; ++i) frame(s);
        return backend.window(id);
    }

    // Rectangle tool, a drag over the picture and Ctrl+S, as the keyboard and mouse give them.
    void draw_and_save(gui::HeadlessBackend::Window& w, Shell& s) {
        w.push(InputEvent::key_event(Key::R, true));
        w.push(InputEvent::text(U'r'));
        w.push(InputEvent::key_event(Key::R, false));
        for (int i = 0; i < 3; ++i) frame(s);
        const PtF a = picture_point(s, 60, 50), b = picture_point(s, 200, 150);
        w.push(InputEvent::moved(a));
        w.push(InputEvent::button_event(gui::PointerButton::Primary, true, a));
        for (int i = 0; i < 2; ++i) frame(s);
        for (int k = 1; k <= 4; ++k) {
            w.push(InputEvent::moved(PtF{a.x + (b.x - a.x) * float(k) / 4, a.y + (b.y - a.y) * float(k) / 4}));
            frame(s);
        }
        w.push(InputEvent::button_event(gui::PointerButton::Primary, false, b));
        for (int i = 0; i < 3; ++i) frame(s);
        ASSERT_EQ(editor(s).session().doc.shapes.size(), 1u) << "the drag drew the rectangle";
        ASSERT_TRUE(editor(s).unsaved());
        press_save(w);
    }
    static void press_save(gui::HeadlessBackend::Window& w) {
        const gui::Modifiers ctrl{.ctrl = true};
        w.push(InputEvent::key_event(Key::ControlKey, true, ctrl));
        w.push(InputEvent::key_event(Key::S, true, ctrl));
        w.push(InputEvent::key_event(Key::S, false, ctrl));
        w.push(InputEvent::key_event(Key::ControlKey, false));
    }

    static windows::EditorSlot& editor(Shell& s) { return dynamic_cast<windows::EditorSlot&>(*s.editor_windows.at(0)); }
    // Where pixel (x, y) of the picture shows in the window, in points.
    static PtF picture_point(Shell& s, float x, float y) {
        const overlay::Overlay& ov = editor(s).session();
        const auto origin = ov.document_origin();
        const float k = origin ? origin->second : 1;
        const PtF o = origin ? origin->first : PtF{0, 0};
        return PtF{(o.x + x * k) * ov.view_scale + ov.view_offset.x, (o.y + y * k) * ov.view_scale + ov.view_offset.y};
    }
};

TEST_F(EditorSave, SaveThenCloseAndQuitAskNothing) {
    auto s = shell();
    auto* w = open(*s);
    ASSERT_TRUE(w) << "the Editor Window never showed";
    draw_and_save(*w, *s);
    ASSERT_TRUE(frames_until(*s, [&] { return !toasts.empty() && workers::LIVE_JOBS.load() == 0; })) << "no save result";
    EXPECT_EQ(toasts.back(), l10n::tr("shell.saved.updated"));
    ASSERT_EQ(s->editor_windows.size(), 1u) << "a save in place keeps the window";
    EXPECT_FALSE(s->editor_windows[0]->unsaved());
    // Quit and an update ask nothing.
    EXPECT_FALSE(s->ask_discard(false));
    EXPECT_FALSE(s->ask_discard(true));
    EXPECT_TRUE(discard_questions.empty());
    // The title bar's close: the window goes, with no prompt.
    w->request_close();
    EXPECT_TRUE(frames_until(*s, [&] { return s->editor_windows.empty(); }, 20)) << "the window asked before closing";
}

// A rectangle drawn while the program is busy, and the title bar's close right after it: the
// drag and the close request reach the window together, and the drag is drawn before the close
// is answered, which then asks instead of closing with the rectangle unsaved.
TEST_F(EditorSave, ACloseRightAfterADragThatWaitsAsksFirst) {
    auto s = shell();
    auto* w = open(*s);
    ASSERT_TRUE(w) << "the Editor Window never showed";
    ASSERT_FALSE(editor(*s).unsaved());
    const PtF a = picture_point(*s, 60, 50), b = picture_point(*s, 200, 150);
    w->push(InputEvent::key_event(Key::R, true));
    w->push(InputEvent::text(U'r'));
    w->push(InputEvent::key_event(Key::R, false));
    w->push(InputEvent::moved(a));
    w->push(InputEvent::button_event(gui::PointerButton::Primary, true, a));
    for (int k = 1; k <= 4; ++k)
        w->push(InputEvent::moved(PtF{a.x + (b.x - a.x) * float(k) / 4, a.y + (b.y - a.y) * float(k) / 4}));
    w->push(InputEvent::button_event(gui::PointerButton::Primary, false, b));
    w->request_close();
    for (int i = 0; i < 20; ++i) frame(*s);
    ASSERT_EQ(s->editor_windows.size(), 1u) << "the window closed with the rectangle unsaved";
    EXPECT_EQ(editor(*s).session().doc.shapes.size(), 1u);
    EXPECT_TRUE(editor(*s).session().discard_open);
}

TEST_F(EditorSave, AFailedSaveStillAsksBeforeClosing) {
    auto s = shell();
    auto* w = open(*s);
    ASSERT_TRUE(w) << "the Editor Window never showed";
    // The picture's file was replaced by a folder: writing it back fails.
    std::filesystem::remove(picture);
    std::filesystem::create_directory(picture);
    draw_and_save(*w, *s);
    // The job writes the picture to the default folder instead and says so.
    ASSERT_TRUE(frames_until(*s, [&] { return !toasts.empty() && workers::LIVE_JOBS.load() == 0; })) << "no save result";
    EXPECT_EQ(toasts.back(), l10n::tr("shell.saved.default_folder"));
    ASSERT_EQ(s->editor_windows.size(), 1u);
    EXPECT_TRUE(s->editor_windows[0]->unsaved()) << "the annotations are not in the history";
    EXPECT_TRUE(s->ask_discard(false)) << "quit asks";
    w->request_close();
    for (int i = 0; i < 10; ++i) frame(*s);
    ASSERT_EQ(s->editor_windows.size(), 1u) << "closing asks first";
    EXPECT_TRUE(editor(*s).session().discard_open);
}

// A save whose job never ran (its thread could not be started) answers as a failed save: the
// window still asks, and the next save that holds leaves nothing unsaved.
TEST_F(EditorSave, ASaveThatNeverRanStillAnswers) {
    auto s = shell();
    auto* w = open(*s);
    ASSERT_TRUE(w) << "the Editor Window never showed";
    std::vector<std::string> refused;
    workers::set_thread_starter([&refused](const std::string& name, std::function<void()>) -> Status {
        refused.push_back(name);
        return Error("no threads now");
    });
    draw_and_save(*w, *s);
    ASSERT_TRUE(frames_until(*s, [&] { return !refused.empty(); }, 20)) << "no save was started";
    workers::set_thread_starter(old_starter);
    EXPECT_EQ(refused, std::vector<std::string>{"capture-save"});
    for (int i = 0; i < 5; ++i) frame(*s);
    EXPECT_TRUE(s->editor_windows.at(0)->unsaved());
    EXPECT_TRUE(toasts.empty()) << "nothing was saved to tell of";
    press_save(*w);  // again, with the job's thread starting
    ASSERT_TRUE(frames_until(*s, [&] { return !toasts.empty() && workers::LIVE_JOBS.load() == 0; })) << "no save result";
    EXPECT_EQ(toasts.back(), l10n::tr("shell.saved.updated"));
    EXPECT_FALSE(s->editor_windows.at(0)->unsaved()) << "the save that holds is the window's";
    EXPECT_FALSE(s->ask_discard(false));
}

}  // namespace
}  // namespace qm::shell::test
