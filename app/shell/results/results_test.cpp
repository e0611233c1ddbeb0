// The job results on a shell with fake slots: the capture toast's title rules, pins, the canvas,
// the capture results and the switch to a history folder that came back.
#include "app/shell/results/test_results.hpp"

#include "app/l10n/l10n.hpp"
#include "app/shell/captures/captures.hpp"
#include "app/theme/ui_common.hpp"
#include "app/workers/maintenance.hpp"
#include "history/store.hpp"

namespace qm::shell::test {
namespace {

// Runs the title chain of a saved capture row by row. Several rows differ in a single field, to
// show which condition takes precedence.
TEST_F(ResultsTest, SavedCaptureToastTitles) {
    using F = FinishAction;
    struct Case {
        std::optional<int64_t> item;
        std::optional<std::string> saved, saved_as, text;
        std::optional<F> action;
        bool copied, edited;
        std::string title;  // empty: no toast
        std::string body;
        bool kept = false;  // the record waits for another program's lock on the index
    };
    // Must agree with the width, height and app name set on each report in the loop.
    const std::string size = "1280 × 720 · Editor";
    // The pin row is also marked as copied, and the pin title must win. The two SaveCopy rows
    // without an id differ in `kept`: with it the copy counts as in the history, without it just
    // the folder is named. The text row also shows that the preview folds runs of white space into
    // one space.
    const Case cases[] = {
        {7, "/h/a.png", std::nullopt, "  two\n words ", F::CopyText, true, false, "shell.saved.text", "two words"},
        {7, "/h/a.png", std::nullopt, std::nullopt, F::CopyText, false, false, "", ""},
        {7, "/h/a.png", "/d/b.jpg", std::nullopt, F::SaveAs, false, false, "shell.saved.as", size},
        {7, "/h/a.png", std::nullopt, std::nullopt, F::SaveCopy, false, false, "shell.saved.copy", size},
        {std::nullopt, "/h/a.png", std::nullopt, std::nullopt, F::SaveCopy, false, false, "shell.saved.default_folder", size},
        {7, "/h/a.png", std::nullopt, std::nullopt, F::Save, false, true, "shell.saved.updated", size},
        {7, "/h/a.png", std::nullopt, std::nullopt, F::Pin, true, false, "shell.saved.pinned", size},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, F::Copy, true, false, "shell.saved.copied", size},
        {7, "/h/a.png", std::nullopt, std::nullopt, std::nullopt, false, false, "shell.saved.history", size},
        {std::nullopt, "/h/a.png", std::nullopt, std::nullopt, std::nullopt, false, false, "shell.saved.history", size, true},
        {std::nullopt, "/h/a.png", std::nullopt, std::nullopt, F::SaveCopy, false, false, "shell.saved.copy", size, true},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, false, "", ""},
    };
    auto s = shell();
    // All rows share one shell, so the recorded toasts are cleared for each.
    for (const auto& c : cases) {
        toasts.clear();
        workers::SavedCapture r;
        r.item_id = c.item;
        if (c.saved) r.saved_path = *c.saved;
        if (c.saved_as) r.save_as_path = *c.saved_as;
        r.copied_text = c.text;
        r.action = c.action;
        r.copied = c.copied;
        r.edited = c.edited;
        r.record_kept = c.kept;
        r.width = 1280;
        r.height = 720;
        r.source.app = "Editor";
        deliver(*s, saved(std::move(r)));
        if (c.title.empty()) {
            EXPECT_TRUE(toasts.empty()) << c.title;
            continue;
        }
        // An assertion, not an expectation, because the lines below read toasts[0].
        ASSERT_EQ(toasts.size(), 1u) << c.title;
        std::string want = std::string(l10n::tr(c.title));
        // This is the one title with a placeholder. It is filled with the file name of "/d/b.jpg",
        // without its folder.
        if (c.title == "shell.saved.as") want = l10n::fill_placeholders(want, {{"name", "b.jpg"}});
        EXPECT_EQ(toasts[0].title(), want);
        EXPECT_EQ(toasts[0].body(), c.body) << c.title;
        // Also holds for the rows without an id, the kept records among them: their toast must
        // carry no item.
        EXPECT_EQ(toasts[0].item(), c.item);
    }
    // The mode names the capture when the app is unknown.
    toasts.clear();
    workers::SavedCapture r;
    r.copied = true;
    r.mode = "window";
    r.width = 3;
    r.height = 4;
    deliver(*s, saved(std::move(r)));
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].body(), "3 × 4 · window");
}

// The pin must not depend on the toast setting, so toasts are turned off here and two pins are
// still expected.
TEST_F(ResultsTest, PinOpensEvenWithToastsOff) {
    auto config = config::Config::default_();
    config.general.show_toast = false;
    auto s = shell(config);
    // The first path gives the pin its title by its stem. The second report has no path and must
    // get the default title.
    for (auto saved_path : {std::optional<std::string>("/h/Quillmark 2025.png"), std::optional<std::string>()}) {
        workers::SavedCapture r;
        r.action = FinishAction::Pin;
        r.pin_image = Rgba::new_(2, 2);
        r.rect = {5, 6, 2, 2};
        r.item_id = 3;
        if (saved_path) r.saved_path = *saved_path;
        deliver(*s, saved(std::move(r)));
    }
    EXPECT_TRUE(toasts.empty());
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_EQ(pins[0].title, "Quillmark 2025");
    // The pin is placed where the capture was taken, so the rect must arrive unchanged.
    EXPECT_EQ(pins[0].placement, (PxRect{5, 6, 2, 2}));
    EXPECT_EQ(pins[0].item, 3);
    EXPECT_EQ(pins[1].title, l10n::tr("shell.pin.default_title"));
}

// The image is wider than the minimum canvas but lower than its height, so one test covers both
// sides of the size rule.
TEST_F(ResultsTest, CanvasForAWideImage) {
    auto s = shell();
    deliver(*s, Msg::AddToCanvas{Rgba::new_(3000, 500)});
    EXPECT_EQ(calls, Names{"editor canvas"});
    const auto canvas = new_canvas(Rgba::new_(3000, 500));
    // 3000 + 128 exceeds 1920 and is kept, while 500 + 128 = 628 is raised to 1080.
    EXPECT_EQ(canvas.base.width(), 3128u);
    EXPECT_EQ(canvas.base.height(), 1080u);
    EXPECT_EQ(canvas.base.data()[0], 255);
    ASSERT_EQ(canvas.doc.shapes.size(), 1u);
    EXPECT_EQ(canvas.doc.shapes[0].id, 1u);
    EXPECT_EQ(canvas.doc.next_id, 2u);
    const auto* image = canvas.doc.shapes[0].kind.get_if<annotate::ShapeKind::Image>();
    ASSERT_NE(image, nullptr);
    // (3128 - 3000) / 2 = 64 and (1080 - 500) / 2 = 290.
    EXPECT_EQ(image->rect.x, 64);
    EXPECT_EQ(image->rect.y, 290);
    EXPECT_EQ(canvas.doc.shapes[0].style.color, (annotate::Color{0xff, 0x8a, 0x3d, 0xff}));
    EXPECT_EQ(canvas.mode, "canvas");

    // An open canvas takes it.
    s->handlers.add_to_open_canvas = [](Shell&, const Rgba&) { return true; };
    // The first delivery left an entry here, which has to go before the check that no editor
    // opens.
    calls.clear();
    deliver(*s, Msg::AddToCanvas{Rgba::new_(10, 10)});
    EXPECT_TRUE(calls.empty());
}

// Starts from a state in which the switch is allowed and lets each further case break one
// condition, so a refusal can be traced to that condition.
TEST_F(ResultsTest, HistoryFolderBackIsTakenOnlyWhenNothingRuns) {
    const std::string folder = (dir / "library").string();
    std::filesystem::create_directories(folder);
    // One opened store is used for all cases; whether it was taken is judged by comparing
    // pointers.
    auto store = history::HistoryStore::open(folder);
    ASSERT_TRUE(store);
    struct Case {
        const char* what;
        std::function<void(Shell&)> set;
        bool taken;
    };
    const Case cases[] = {
        {"all clear", [](Shell&) {}, true},
        {"recording", [](Shell& s) { s.recording.kind = Kind::Recording; }, false},
        {"export", [](Shell& s) { s.export_running = true; }, false},
        {"quitting", [](Shell& s) { s.quitting = true; }, false},
        {"another folder", [](Shell& s) { s.history_retry_folder = "/elsewhere"; }, false},
        {"settings changed", [](Shell& s) { s.state.config.history.folder = "/elsewhere"; }, false},
    };
    for (const auto& c : cases) {
        auto config = config::Config::default_();
        config.history.folder = folder;
        auto s = shell(config);
        // Gives the shell a maintenance record, so that the test can see whether the new store was
        // written into it.
        s->maintenance = std::make_shared<workers::SharedMaintenanceState>();
        s->history_retry_folder = folder;
        s->history_retry_started = true;
        // Applied after the setup above, so that a case can override the retry folder or the
        // settings.
        c.set(*s);
        deliver(*s, Msg::HistoryFolderBack{folder, *store});
        // This and the next check hold for refused cases too: the retry is rescheduled whether or
        // not the store is taken.
        EXPECT_FALSE(s->history_retry_started) << c.what;
        EXPECT_EQ(s->history_retry_at, platform->t + 60s) << c.what;
        EXPECT_EQ(s->state.history == *store, c.taken) << c.what;
        EXPECT_EQ(s->maintenance->state.store == *store, c.taken) << c.what;
        if (c.taken) {
            EXPECT_FALSE(s->history_retry_folder);
            EXPECT_EQ(calls, (Names{"unlink history", "reload history"}));
            EXPECT_EQ(notices(*s), Names{std::string(l10n::tr("shell.history_dir.back"))});
            bool pass = false;
            // The pass request is a value in the channel, so it is read out here and must be true.
            EXPECT_EQ(maintenance_rx.try_recv(pass), RecvStatus::Value);
            EXPECT_TRUE(pass);
        }
        // The recorded calls belong to the fixture and outlast each case's shell.
        calls.clear();
    }
    // Counted over all six cases: just the accepted one may log the switch.
    EXPECT_EQ(lines.count("INFO quillmark::shell the configured history folder is available again; switching to it"), 1);
}

TEST_F(ResultsTest, CaptureResults) {
    auto s = shell();
    // Set by hand, as no capture task runs here; the result has to clear it.
    s->capture_task_running = true;
    deliver(*s, Msg::WindowCaptured{nullptr, Rgba::new_(4, 3), SourceInfo{}});
    EXPECT_FALSE(s->capture_task_running);
    EXPECT_EQ(calls, Names{"save window"}) << "open_editor_after_capture off: saved at once";

    calls.clear();
    s->state.config.capture.open_editor_after_capture = true;
    deliver(*s, Msg::WindowCaptured{std::make_shared<workers::FrozenScreens>(), Rgba::new_(4, 3), SourceInfo{}});
    EXPECT_EQ(calls, Names{"edit window over frozen screens"});
    calls.clear();
    // A recording keeps the screen busy, so the next capture must be parked instead of opened.
    s->recording.kind = Kind::Recording;
    deliver(*s, Msg::WindowCaptured{std::make_shared<workers::FrozenScreens>(), Rgba::new_(4, 3), SourceInfo{}});
    EXPECT_TRUE(calls.empty());
    // Refers into the state of the present shell, so it must not be used after `s` is replaced
    // below.
    auto& parked = captures::capture_state(*s).pending_edit;
    ASSERT_TRUE(parked);
    ASSERT_TRUE(std::holds_alternative<overlay::OverlayStart::Edit>(parked->kind));
    EXPECT_EQ(std::get<overlay::OverlayStart::Edit>(parked->kind).mode, "window");

    // A new shell drops the recording phase set above and starts with no notices.
    s = shell();
    deliver(*s, Msg::WindowCaptureFailed{"The capture task crashed."});
    deliver(*s, Msg::SelectedText{std::string("reading text is not supported on this OS yet")});
    // An ordinary error and an empty selection must end in the same notice, hence the repeated
    // title in the expected list.
    deliver(*s, Msg::SelectedText{std::string("no focused element")});
    deliver(*s, Msg::SelectedText{std::optional<PxRect>()});
    EXPECT_EQ(notices(*s), (Names{std::string(l10n::tr("shell.capture.window_failed")),
                                  std::string(l10n::tr("shell.unsupported")),
                                  std::string(l10n::tr("shell.selected_text.none")),
                                  std::string(l10n::tr("shell.selected_text.none"))}));

    s = shell();
    s->scroll_control = std::make_shared<std::atomic<std::uint8_t>>(0);
    // The last two values are `cancelled` and `partial`. A partial scroll gives the notice and
    // still opens the edit.
    deliver(*s, Msg::ScrollFinished{SourceInfo{}, Rgba::new_(5, 9), false, true});
    EXPECT_FALSE(s->scroll_control);
    EXPECT_EQ(notices(*s), Names{std::string(l10n::tr("shell.scroll.stopped"))});
    EXPECT_EQ(calls, Names{"edit scrolling"});
    calls.clear();
    // The message carries a usable image, which shows that `cancelled` is looked at before the
    // result.
    deliver(*s, Msg::ScrollFinished{SourceInfo{}, Rgba::new_(5, 9), true, false});
    EXPECT_TRUE(calls.empty()) << "a cancelled scroll drops everything";
}

TEST_F(ResultsTest, DiscardAnswer) {
    auto s = shell();
    std::vector<bool> downloads;
    // Records the argument, so that the test sees both whether a download starts and that it
    // starts as confirmed.
    s->handlers.start_update_download = [&](Shell&, bool confirmed) { downloads.push_back(confirmed); };
    s->discard_question_open = true;
    // A refusal closes the question and starts nothing; the two answers after it are accepted, one
    // for each purpose.
    deliver(*s, Msg::DiscardAnswer{workers::DiscardPurpose::Update, false});
    EXPECT_FALSE(s->discard_question_open);
    EXPECT_TRUE(downloads.empty());
    deliver(*s, Msg::DiscardAnswer{workers::DiscardPurpose::Update, true});
    EXPECT_EQ(downloads, std::vector<bool>{true});
    deliver(*s, Msg::DiscardAnswer{workers::DiscardPurpose::Quit, true});
    EXPECT_TRUE(s->quitting);
}

}  // namespace
}  // namespace qm::shell::test
