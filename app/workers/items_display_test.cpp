// History item jobs and the copy jobs against a real store, real files, the trash and the X
// clipboard.
#include <gtest/gtest.h>

#include "app/workers/job_fixture.hpp"
#include "app/workers/jobs.hpp"
#include "core/annotate/sidecar_files.hpp"
#include "core/testing/testing.hpp"
#include "platform/ocr/ocr.hpp"
#include "platform/testing/fake_opener.hpp"

namespace qm::workers {
namespace {
namespace fs = std::filesystem;
using history::ItemKind;
using test::clipboard_targets;
using test::contains;
using test::solid;

// A recognizer that answers a fixed text and counts its calls.
class FakeOcr : public ocr::OcrBackend {
public:
    // Takes a Result, so a case can supply either a text or a failure. Each call gives the same
    // answer.
    explicit FakeOcr(Result<std::string> answer) : answer_(std::move(answer)) {}
    std::string name() const override { return "fake"; }
    Result<ocr::OcrOutput> recognize(const Rgba&) override {
        // Counted before the answer is looked at, so failed recognitions count too.
        ++calls;
        if (!answer_.ok()) return answer_.error();
        return ocr::OcrOutput{*answer_, {}};
    }
    // Lets CopyTextCases prove that stored text is used without running recognition.
    int calls = 0;

private:
    Result<std::string> answer_;
};

// Tests call the jobs directly with a cloned context, so a job has finished, and its messages are
// in order, by the time the next line runs.
class Items : public test::JobFixture {
protected:
    // Reads the row from the store on each call, so it shows the state after a job. A read error
    // fails the test and then looks like a missing row.
    std::optional<history::HistoryItem> item(int64_t id) {
        auto got = ctx.history->get(id);
        EXPECT_TRUE(got.ok());
        return got.ok() ? *got : std::nullopt;
    }
    fs::path trash() { return dir / "home" / "data" / "Trash"; }
};

TEST_F(Items, DeleteMovesTheFileToTheTrashAndForgetsTheItem) {
    const int64_t id = add_item("shot.png");
    // The path is taken before the job runs, because the row that holds it is gone afterwards.
    const fs::path file = item(id)->path;
    delete_item(id, ctx.clone());
    auto msgs = messages();
    // Exactly one message means that a successful delete shows no notice.
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_TRUE(msgs[0].is<WorkerMsg::HistoryChanged>());
    EXPECT_FALSE(item(id));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists(trash() / "files" / "shot.png"));
    // The trash keeps a small info file beside the moved one. Its Path line records where the file
    // came from, which is what a restore relies on.
    const std::string info = testing::read_file(trash() / "info" / "shot.png.trashinfo");
    EXPECT_NE(info.find("Path=" + file.string() + "\n"), std::string::npos) << info;
}

TEST_F(Items, DeleteCases) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& file)> prepare;
        bool file_kept, item_kept, notice;
    };
    // The file written at home/data is not removed again, so the case that blocks the trash stays
    // last. A case after it would find the trash blocked too.
    const std::vector<Case> cases = {
        {"file already missing: no trash, the row goes", [](const fs::path& f) { fs::remove(f); }, false, false, false},
        {"trash unusable: file and row kept",
         [this](const fs::path&) { testing::write_file(dir / "home" / "data", "blocks the trash"); }, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first letter of the case name makes the file name, here "case f.png" and "case
        // t.png". A new case should start with another letter to keep the names apart.
        const int64_t id = add_item(std::string("case ") + c.name[0] + ".png");
        const fs::path file = item(id)->path;
        c.prepare(file);
        delete_item(id, ctx.clone());
        auto msgs = messages();
        // Must stop the test when nothing was sent, since back() on an empty vector is undefined.
        ASSERT_FALSE(msgs.empty());
        // After a failure the notice comes first, so the change message is looked for at the end
        // of the list.
        EXPECT_TRUE(msgs.back().is<WorkerMsg::HistoryChanged>()) << "sent after a failure too";
        EXPECT_EQ(fs::exists(file), c.file_kept);
        EXPECT_EQ(item(id).has_value(), c.item_kept);
        auto notices = notices_of(msgs);
        EXPECT_EQ(notices.size(), c.notice ? 1u : 0u);
        if (c.notice) {
            EXPECT_EQ(notices[0].title, "Could Not Delete");
            // rfind with position 0 is a "starts with" check. The reason that follows the fixed
            // sentence is left open.
            EXPECT_EQ(notices[0].body.rfind("It could not be moved to the Trash, so it was kept. ", 0), 0u)
                << notices[0].body;
        }
    }
}

TEST_F(Items, DeleteKeepsAFileWhoseFactsCannotBeRead) {
    // The item's file name is longer than the file system takes: reading its facts fails with
    // something other than "missing", which must never count as already gone.
    const int64_t id = add_item("plain.png");
    // The name is 304 bytes long, above the 255 that common Linux file systems allow. Probing it
    // fails with ENAMETOOLONG, which is the code 36 expected in the log below.
    const fs::path stored = ctx.history->root() / (std::string(300, 'n') + ".png");
    {
        // The inner block ends the hold on the database before delete_item uses the same store on
        // this thread.
        auto db = ctx.history->lock();
        // The path is written straight into the row because no file with such a name could be
        // created and added the normal way.
        ASSERT_TRUE(db->exec("UPDATE items SET path = '" + stored.string() + "' WHERE id = " + std::to_string(id)).ok());
    }
    delete_item(id, ctx.clone());
    EXPECT_EQ(only_notice().title, "Could Not Delete");
    EXPECT_TRUE(item(id));
    EXPECT_TRUE(logged("recycle: could not move " + stored.string() + " to the Trash (code 36)"));
}

TEST_F(Items, ImageOnlyJobsRefuseOtherKindsBeforeReading) {
    const int64_t video = add_item("clip.mp4", ItemKind::Video);
    struct Case {
        // One pointer type fits because the three jobs share a signature, so the table can run
        // them all through the same checks.
        void (*job)(int64_t, WorkerContext);
        const char* log;
        const char* title;
    };
    const Case cases[] = {
        {pin_item, "pin item: only images can be pinned", "Could Not Pin"},
        {edit_item, "edit item: only images can be edited", "Could Not Open for Editing"},
        {add_to_canvas, "add to canvas: only images can go on a canvas", "Could Not Add to Canvas"},
    };
    for (const auto& c : cases) {
        c.job(video, ctx.clone());
        auto n = only_notice();
        EXPECT_EQ(n.title, c.title);
        EXPECT_TRUE(n.error);
        // The specific refusal appears only in the log. The notice carries general wording that
        // points there.
        EXPECT_NE(n.body.find("Details are in the log"), std::string::npos) << n.body;
        EXPECT_TRUE(logged(c.log)) << c.log;
        // Gone from the index: "item no longer exists".
        c.job(987654, ctx.clone());
        EXPECT_EQ(only_notice().title, c.title);
    }
    // The missing-item text is checked for one job only; it comes from image_item, which all three
    // share.
    EXPECT_TRUE(logged("pin item: item no longer exists"));
}

TEST_F(Items, OpenAndRevealOfAMissingItem) {
    // Both jobs go through open_or_reveal, which stops at the empty look-up, so the notice is the
    // same and no desktop call is made.
    for (auto job : {open_item, reveal_item}) {
        job(987654, ctx.clone());
        auto n = only_notice();
        EXPECT_EQ(n.title, "Could Not Find That Item");
        EXPECT_EQ(n.body, "It may have been moved or deleted.");
    }
}

TEST_F(Items, OpenUrlThatNothingAcceptsIsReported) {
    // open_url does not examine the address itself. The refusal comes back from shell_open and is
    // reported like any other failed open.
    open_url("javascript:alert(1)", ctx.clone());
    auto n = only_notice();
    EXPECT_EQ(n.title, "Could Not Open the Page");
    EXPECT_TRUE(n.error);
    EXPECT_TRUE(logged("open url: "));
}

// A notice's Open and Show in Folder and the release page: the desktop's opener that fails (no
// program for that kind of item) is a failure the user is told of, never an open done.
TEST_F(Items, AnOpenerThatFailsIsReportedByEveryJobThatOpens) {
    const int64_t id = add_item("opened.png");
    // With an unusable session bus no file manager can answer the reveal over D-Bus, so it ends up
    // at xdg-open like the others, as its expected log line shows.
    qm::testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    // Declared outside the loop, so the failing opener stays in place for all the cases.
    qm::testing::FakeOpener opener(qm::testing::FakeOpener::kFails);
    const struct {
        std::function<void()> job;
        const char* title;
        const char* log;
    } cases[] = {
        {[&] { open_item(id, ctx.clone()); }, "Could Not Open", "open-item: xdg-open failed for "},
        {[&] { reveal_item(id, ctx.clone()); }, "Could Not Open", "reveal-item: xdg-open failed for "},
        {[&] { open_url("https://example.com/releases/v2", ctx.clone()); }, "Could Not Open the Page",
         "open url: xdg-open failed for https://example.com/releases/v2 (code 3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        c.job();
        const auto n = only_notice();
        EXPECT_EQ(n.title, c.title);
        EXPECT_TRUE(n.error);
        EXPECT_TRUE(logged(c.log));
    }
    // Shows that the fake was really run. Without this, the failures could also come from an
    // opener that was never started.
    EXPECT_TRUE(opener.ran());
}

TEST_F(Items, PinAndCanvasSendTheDecodedImage) {
    // Width and height differ, so swapped dimensions would show. The second dot in the name checks
    // that the pin title loses only the last extension.
    const int64_t id = add_item("my.shot.png", ItemKind::Image, solid(33, 17));
    pin_item(id, ctx.clone());
    add_to_canvas(id, ctx.clone());
    auto msgs = messages();
    ASSERT_EQ(msgs.size(), 2u);
    const auto& pin = msgs[0].as<WorkerMsg::PinImage>();
    EXPECT_EQ(pin.title, "my.shot");
    EXPECT_EQ(pin.item, id);
    // Whole pictures can be compared because PNG is lossless.
    EXPECT_EQ(pin.image, solid(33, 17));
    EXPECT_EQ(msgs[1].as<WorkerMsg::AddToCanvas>().image, solid(33, 17));
}

TEST_F(Items, EditOpensTheSidecarOrTheFileWithAnEmptyDocument) {
    const int64_t plain = add_item("plain.png", ItemKind::Image, solid(30, 20));
    const int64_t edited = add_item("edited.png", ItemKind::Image, solid(30, 20));
    annotate::Doc doc;
    // The sidecar's picture is 12 by 8 with another fill, while the item's file is 30 by 20, so
    // the result tells which of the two was opened.
    doc.base_width = 12;
    doc.base_height = 8;
    doc.push(annotate::ShapeKind::Rect{{1, 1, 5, 5}, 0}, annotate::Style{{200, 0, 0, 255}, 2});
    // Saved after add_item, because the sidecar belongs to the path the stored row holds.
    ASSERT_TRUE(annotate::save_sidecar(item(edited)->path, solid(12, 8, 99), doc).ok());
    edit_item(plain, ctx.clone());
    edit_item(edited, ctx.clone());
    auto msgs = messages();
    ASSERT_EQ(msgs.size(), 2u);
    const auto& a = msgs[0].as<WorkerMsg::OpenEditor>().request;
    EXPECT_EQ(a.editing, plain);
    EXPECT_EQ(a.name, "plain.png");
    EXPECT_EQ(a.mode, "region");
    EXPECT_EQ(a.source, (SourceInfo{"term", "A window", std::nullopt}));
    EXPECT_EQ(a.base, solid(30, 20));
    EXPECT_TRUE(a.doc.shapes.empty());
    EXPECT_EQ(a.doc.base_width, 30u);
    // A document that has had no shape pushed still has its first id to give, which shows that
    // this one is new.
    EXPECT_EQ(a.doc.next_id, 1u);
    const auto& b = msgs[1].as<WorkerMsg::OpenEditor>().request;
    // The small picture proves that the sidecar won over the item's own file.
    EXPECT_EQ(b.base, solid(12, 8, 99));
    EXPECT_EQ(b.doc.shapes.size(), 1u);
}

TEST_F(Items, CopyImageOffersTheFileAndTheImage) {
    const int64_t image = add_item("a.png");
    copy_item_image(image, ctx.clone());
    auto n = only_notice();
    EXPECT_EQ(n.title, "Image Copied");
    EXPECT_FALSE(n.error);
    auto targets = clipboard_targets();
    EXPECT_TRUE(contains(targets, "image/png"));
    EXPECT_TRUE(contains(targets, "text/uri-list"));

    const int64_t video = add_item("b.mp4", ItemKind::Video);
    copy_item_image(video, ctx.clone());
    EXPECT_EQ(only_notice().title, "File Copied");
    targets = clipboard_targets();
    EXPECT_TRUE(contains(targets, "text/uri-list"));
    // The earlier image copy offered image/png. Its absence shows that the video copy replaced the
    // whole offer instead of adding to it.
    EXPECT_FALSE(contains(targets, "image/png"));

    // A file that no longer decodes: the clipboard is not touched.
    const int64_t broken = add_item("c.png");
    testing::write_file(item(broken)->path, "garbage");
    // The copies above left the clipboard owned. Letting go first makes the ownership check below
    // tell whether the failed job touched it.
    clipboard::release();
    copy_item_image(broken, ctx.clone());
    n = only_notice();
    EXPECT_EQ(n.title, "Could Not Copy");
    EXPECT_EQ(n.body.rfind("The file could not be read.", 0), 0u) << n.body;
    EXPECT_FALSE(clipboard::is_owner());
}

TEST_F(Items, CopyTextCases) {
    struct Case {
        const char* name;
        ItemKind kind;
        std::optional<std::string> stored;
        // Two layers: the optional says whether an engine exists at all, the Result inside is what
        // that engine answers.
        std::optional<Result<std::string>> engine;  // none: no engine
        const char* title;
        std::optional<std::string> body;
        // No value and an empty string are different states: the first means no text was ever
        // stored, the second that recognition ran and found nothing.
        std::optional<std::string> stored_after;
        int recognitions;
    };
    // In the first case the row keeps its text with the line breaks while the notice shows "hello
    // world", so trimming for display must not be written back.
    const std::vector<Case> cases = {
        {"stored text is copied trimmed", ItemKind::Image, "  hello\nworld \n", Result<std::string>(std::string("x")),
         "Text Copied", "hello world", "  hello\nworld \n", 0},
        {"white-space text is recognised again", ItemKind::Image, " \n ", Result<std::string>(std::string(" new text\n")),
         "Text Copied", "new text", "new text", 1},
        {"nothing recognised is stored empty", ItemKind::Image, std::nullopt, Result<std::string>(std::string(" \n")),
         "No Text Found", "This item has no recognizable text.", "", 1},
        {"a video without text", ItemKind::Video, std::nullopt, Result<std::string>(std::string("x")), "No Text Found",
         "This item has no recognizable text.", std::nullopt, 0},
        {"no engine", ItemKind::Image, std::nullopt, std::nullopt, "No Text Recognition Language Installed",
         std::nullopt, std::nullopt, 0},
    };
    // Numbers the files, t0.png up to t4.png with t3.mp4 for the video, so no two cases share a
    // name.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t id = add_item("t" + std::to_string(n++) + (c.kind == ItemKind::Video ? ".mp4" : ".png"), c.kind);
        if (c.stored) {
            ASSERT_TRUE(ctx.history->set_ocr_text(id, *c.stored).ok());
        }
        std::shared_ptr<FakeOcr> engine;
        // This shared pointer outlives the job's context, which is moved away, so the call count
        // can still be read afterwards.
        if (c.engine) engine = std::make_shared<FakeOcr>(*c.engine);
        WorkerContext job = ctx.clone();
        job.ocr = engine;
        // Taken after the item is set up, so only lines logged by the job itself can change the
        // count.
        const auto before = log_lines().size();
        copy_item_text(id, std::move(job));
        auto notice = only_notice();
        EXPECT_EQ(notice.title, c.title);
        if (c.body) {
            EXPECT_EQ(notice.body, *c.body);
        }
        EXPECT_EQ(item(id)->ocr_text, c.stored_after);
        if (engine) {
            EXPECT_EQ(engine->calls, c.recognitions);
        }
        if (!c.engine) {
            EXPECT_EQ(log_lines().size(), before) << "no log line without an engine";
        }
    }
    // Only the first two cases copy anything. Finding the second one's text here shows that the
    // last three left the clipboard alone.
    EXPECT_EQ(clipboard::read_text(), "new text");
}

TEST_F(Items, CopyFailureTextRecognisesClipboardFailures) {
    Error clip = Error("the selection was refused");
    // The context becomes the outer part of the message, so the log line shows it before the
    // cause. It is also the only part of this error that mentions the clipboard.
    clip.context("put it on the clipboard");
    EXPECT_EQ(copy_failure_text(clip).rfind("The clipboard did not accept it.", 0), 0u)
        << copy_failure_text(clip);
    EXPECT_TRUE(logged("copy: put it on the clipboard: the selection was refused"));
    // Without that context the same function gives the file wording and logs under "copy item"
    // instead of "copy".
    EXPECT_EQ(copy_failure_text(Error("decode failed")).rfind("The file could not be read.", 0), 0u);
    EXPECT_TRUE(logged("copy item: decode failed"));
}

TEST_F(Items, OcrRegionOutcomes) {
    // With 155 characters this is longer than the notice preview, which is expected to stop after
    // 140 and add "...". The clipboard must still receive the full text.
    const std::string long_text = std::string(150, 'w') + " tail";
    struct Case {
        const char* name;
        std::optional<Result<std::string>> engine;  // none: no engine
        bool break_clipboard;
        const char* title;
        std::string body;
        bool error;
        std::optional<std::string> clipboard;
    };
    const std::vector<Case> cases = {
        {"no engine", std::nullopt, false, "No Text Recognition Language Installed",
         "Install a Tesseract language package", true, std::nullopt},
        {"recognition failed", Result<std::string>(Error("engine stopped")), false, "Could Not Recognize Text",
         "Could not read text from the selection.", true, std::nullopt},
        {"only blanks", Result<std::string>(std::string(" \n\t\n")), false, "No Text Found",
         "Nothing readable in the selection.", false, std::nullopt},
        {"clipboard refused", Result<std::string>(std::string("words")), true, "Could Not Copy Text", "", true,
         std::nullopt},
        {"copied", Result<std::string>("\n\n" + long_text + "\nline two\n\n"), false, "Text Copied",
         std::string(140, 'w') + "...", false, long_text + "\nline two"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without ownership, so a copy made by the previous case cannot be
        // mistaken for one made by this job.
        clipboard::release();
        WorkerContext job = ctx.clone();
        if (c.engine) job.ocr = std::make_shared<FakeOcr>(*c.engine);
        {
            // A display nobody runs refuses the clipboard.
            std::optional<testing::ScopedEnv> gone;
            // The optional changes the variable for this case only. It is restored at the end of
            // the block, before the clipboard is checked on the real display.
            if (c.break_clipboard) gone.emplace("DISPLAY", ":9999");
            ocr_region(solid(20, 10), std::move(job));
        }
        auto n = only_notice();
        EXPECT_EQ(n.title, c.title);
        // Only the beginning is compared, so an empty expected body, as in the refused clipboard
        // case, accepts any text.
        EXPECT_EQ(n.body.rfind(c.body, 0), 0u) << n.body;
        EXPECT_EQ(n.error, c.error);
        if (c.clipboard) {
            EXPECT_EQ(clipboard::read_text(), *c.clipboard) << "the whole text, inner line breaks kept";
        } else {
            EXPECT_FALSE(clipboard::is_owner()) << "the clipboard is left alone";
        }
    }
    EXPECT_TRUE(logged("ocr region: engine stopped"));
}

TEST_F(Items, FolderRetryAnswersWithAStoreOrWithout) {
    // The second argument is the folder that is opened. The third is a label that comes back
    // unchanged in the answer, so it need not be a valid path here.
    retry_history_folder(ctx.tx, dir / "other", "D:\\Shots");
    // A plain file in place of the parent folder makes it impossible to create "sub" beneath it.
    testing::write_file(dir / "blocked", "x");
    retry_history_folder(ctx.tx, dir / "blocked" / "sub", "E:\\Gone");
    auto msgs = messages();
    ASSERT_EQ(msgs.size(), 2u);
    const auto& ok = msgs[0].as<WorkerMsg::HistoryFolderBack>();
    EXPECT_EQ(ok.folder, "D:\\Shots");
    ASSERT_TRUE(ok.store);
    EXPECT_EQ(ok.store->root(), dir / "other");
    const auto& failed = msgs[1].as<WorkerMsg::HistoryFolderBack>();
    EXPECT_EQ(failed.folder, "E:\\Gone");
    // A null store is how the failure is told. Receivers have to test it before use, since the
    // message type is the same in both outcomes.
    EXPECT_FALSE(failed.store);
    // Neither outcome shows the user a notice; the answer message is all that is sent.
    EXPECT_TRUE(notices_of(msgs).empty());
}

}  // namespace
}  // namespace qm::workers
