// Capture finishing against a real history store, real files and the X clipboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/workers/finish.hpp"
#include "app/workers/job_fixture.hpp"
#include "core/annotate/sidecar_files.hpp"
#include "core/config/folders.hpp"
#include "core/image/codec.hpp"
#include "core/testing/testing.hpp"
#include "history/sqlite.hpp"
#include "history/store.hpp"

namespace qm::workers {
namespace {
namespace fs = std::filesystem;
using K = annotate::ShapeKind;
using test::clipboard_targets;
using test::contains;
using test::solid;

// Builds the smallest output the job accepts as a finished capture: flattened and base are the
// same image, and the document size and rect match it. The document holds no shapes, so a test
// that wants a sidecar has to add them. Tests look for the app name "term" again in the index.
CaptureOutput capture(uint32_t w, uint32_t h, std::optional<FinishAction> action = std::nullopt) {
    CaptureOutput out;
    out.flattened = solid(w, h);
    out.base = out.flattened;
    out.doc.base_width = w;
    out.doc.base_height = h;
    out.rect = PxRect{0, 0, int32_t(w), int32_t(h)};
    out.action = action;
    out.source = SourceInfo{"term", "A window", 1.0f};
    return out;
}

class Finish : public test::JobFixture {
protected:
    // The dialog set by set_save_dialog is held outside the fixture, so a scripted one left behind
    // would answer later tests and could refer to locals of a test body that has ended. Passing
    // null restores the desktop's dialog.
    void TearDown() override {
        set_save_dialog(nullptr);
        JobFixture::TearDown();
    }

    // Calls the job function directly on the test's thread, so the save is over before the
    // messages are collected. The job gets a clone of ctx, which means settings must be changed
    // before the call to have an effect on it.
    std::vector<WorkerMsg> run(CaptureOutput out) {
        finish_capture(std::move(out), ctx.clone());
        return messages();
    }
    // Returns a copy rather than a reference into the vector, so callers may write
    // saved_of(run(...)) and bind the result to a const reference after the message list is gone.
    // Throws when there is no such message, which fails the test at once.
    static SavedCapture saved_of(const std::vector<WorkerMsg>& msgs) {
        for (const auto& m : msgs)
            if (m.is<WorkerMsg::CaptureSaved>()) return *m.as<WorkerMsg::CaptureSaved>().saved;
        throw std::runtime_error("no CaptureSaved");
    }
    // Makes the history folder unwritable for the job: the folder is replaced by a plain file.
    void break_history_folder() {
        // The separator has to go because a path ending in one names a directory, and no plain
        // file can be created under it. A file in the folder's place stops writes beneath it even
        // for a user whom permission bits do not hold back. The index goes with the folder, since
        // it lives inside the history root.
        const fs::path root = trim_trailing_separators(ctx.history->root().string());
        fs::remove_all(root);
        testing::write_file(root, "not a folder");
    }
};

TEST_F(Finish, NewCaptureIsSavedIndexedAndCopied) {
    auto msgs = run(capture(64, 48));
    const auto& s = saved_of(msgs);
    ASSERT_TRUE(s.saved_path && s.item_id);
    EXPECT_EQ(s.saved_path->parent_path(), ctx.history->root());
    EXPECT_EQ(s.saved_path->filename().string().rfind("Quillmark_", 0), 0u) << *s.saved_path;
    EXPECT_EQ(s.saved_path->extension(), ".png");
    EXPECT_TRUE(s.copied);
    EXPECT_FALSE(s.edited);
    // A 64 x 48 image already fits the thumbnail bounds, so it keeps its width instead of being
    // scaled up.
    EXPECT_EQ(s.thumbnail.width(), 64u);
    EXPECT_FALSE(s.pin_image);
    auto listed = ctx.history->search(history::HistoryQuery{});
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].path, *s.saved_path);
    EXPECT_EQ((*listed)[0].app, "term");
    EXPECT_TRUE(contains(clipboard_targets(), "image/png"));
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_TRUE(msgs[1].is<WorkerMsg::HistoryChanged>());
    // Starts as true so that the false checked below can only have come from the received message.
    bool pass = true;
    EXPECT_EQ(maintenance.try_recv(pass), RecvStatus::Value);
    EXPECT_FALSE(pass) << "an OCR pass only";
}

TEST_F(Finish, SidecarFollowsShapesAndKeepEditable) {
    struct Case {
        bool shapes, keep_editable, unframed, sidecar;
    };
    // The expected column works out as unframed || (shapes && keep_editable). The second and third
    // rows differ only in the unframed image, and that alone turns the result from no sidecar to
    // one.
    const Case cases[] = {
        {true, true, false, true},
        {true, false, false, false},
        {true, false, true, true},   // the unframed image is kept whatever the setting says
        {false, true, false, false}, // no shapes counts as nothing to keep
    };
    ctx.config.general.copy_to_clipboard = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.shapes << c.keep_editable << c.unframed);
        ctx.config.history.keep_editable = c.keep_editable;
        auto out = capture(40, 30);
        if (c.shapes) out.doc.push(K::Rect{{2, 2, 10, 10}, 0}, annotate::Style{{200, 0, 0, 255}, 2});
        if (c.unframed) out.unframed = solid(30, 20, 90);
        const auto& s = saved_of(run(std::move(out)));
        ASSERT_TRUE(s.saved_path);
        EXPECT_EQ(annotate::has_sidecar(*s.saved_path), c.sidecar);
    }
}

TEST_F(Finish, FormatFollowsSizeLimits) {
    struct Case {
        ImageFormat setting;
        uint32_t w, h;
        const char* ext;
    };
    // The sizes sit just past or exactly on a limit: 16384 is one pixel too wide for WebP, while
    // 16383 still fits. The other side is 1 pixel, so even the 70000 pixel case needs only 280000
    // bytes of RGBA.
    const Case cases[] = {
        {ImageFormat::Jpeg, 1, 70000, ".png"},
        {ImageFormat::Webp, 16384, 1, ".png"},
        {ImageFormat::Webp, 16383, 1, ".webp"},
        {ImageFormat::Jpeg, 20, 20, ".jpg"},
    };
    ctx.config.general.copy_to_clipboard = false;
    for (const auto& c : cases) {
        ctx.config.capture.format = c.setting;
        const auto& s = saved_of(run(capture(c.w, c.h)));
        ASSERT_TRUE(s.saved_path);
        EXPECT_EQ(s.saved_path->extension(), c.ext) << c.w << "x" << c.h;
        // Decoding the file proves that the image was really encoded in a format that can hold it,
        // which the extension alone would not show.
        auto decoded = image::load_file(*s.saved_path);
        ASSERT_TRUE(decoded.ok()) << decoded.error().to_string();
        EXPECT_EQ(decoded->width(), c.w);
    }
}

TEST_F(Finish, SaveInPlaceKeepsTheItemsFormat) {
    ctx.config.general.copy_to_clipboard = false;
    ctx.config.capture.format = ImageFormat::Jpeg;
    // The item is created as a JPEG, and the setting is switched to PNG afterwards. From then on
    // the item's own format and the configured one disagree, so the bytes on disk show which of
    // them the re-save followed.
    const auto first = saved_of(run(capture(40, 30))).item_id;
    ASSERT_TRUE(first);
    ctx.config.capture.format = ImageFormat::Png;
    ctx.config.general.copy_to_clipboard = true;  // a PNG for the clipboard must not land in the JPEG
    auto out = capture(50, 20, FinishAction::Save);
    out.editing = *first;
    const auto& s = saved_of(run(std::move(out)));
    EXPECT_TRUE(s.edited);
    EXPECT_EQ(s.item_id, first);
    auto item = ctx.history->get(*first);
    ASSERT_TRUE(item.ok() && item->has_value());
    EXPECT_EQ(*s.saved_path, (*item)->path);
    EXPECT_EQ((*item)->width, 50u);
    const std::string bytes = testing::read_file((*item)->path);
    ASSERT_GE(bytes.size(), 2u);
    // FF D8 is the marker that opens a JPEG file; a PNG would start with 89 50. Checking the bytes
    // catches PNG data written under a .jpg name, which a look at the path would miss.
    EXPECT_EQ(uint8_t(bytes[0]), 0xFF);
    EXPECT_EQ(uint8_t(bytes[1]), 0xD8);

    // Save a copy of the same item never touches it.
    auto copy = capture(10, 10, FinishAction::SaveCopy);
    copy.editing = *first;
    const auto& c = saved_of(run(std::move(copy)));
    EXPECT_NE(c.item_id, first);
    EXPECT_FALSE(c.edited);
}

TEST_F(Finish, EditedItemThatWasDeletedGetsANewName) {
    ctx.config.general.copy_to_clipboard = false;
    auto out = capture(20, 20, FinishAction::Save);
    // No item has been saved in this test, so the id matches nothing in the index. The save must
    // then act as one of a new capture: a fresh id, and edited left false.
    out.editing = 4242;
    const auto& s = saved_of(run(std::move(out)));
    ASSERT_TRUE(s.item_id);
    EXPECT_NE(*s.item_id, 4242);
    EXPECT_FALSE(s.edited);
}

TEST_F(Finish, UnwritableHistoryFolderFallsBackToTheDefaultFolder) {
    ctx.config.general.copy_to_clipboard = false;
    break_history_folder();
    auto msgs = run(capture(30, 30));
    const auto& s = saved_of(msgs);
    const fs::path fallback = config::save_root(config::Config::default_());
    ASSERT_TRUE(s.saved_path);
    EXPECT_EQ(s.saved_path->parent_path(), fallback);
    EXPECT_TRUE(fs::exists(*s.saved_path));
    // A file in the fallback folder lies outside the history, so it has no item id, and the loop
    // at the end of the test checks that no HistoryChanged is sent for it.
    EXPECT_FALSE(s.item_id);
    EXPECT_FALSE(s.copied);
    auto notices = notices_of(msgs);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Could Not Save to History");
    EXPECT_NE(notices[0].body.find("It was saved to " + fallback.string() + " instead."), std::string::npos)
        << notices[0].body;
    for (const auto& m : msgs) EXPECT_FALSE(m.is<WorkerMsg::HistoryChanged>());
}

TEST_F(Finish, HistoryFolderThatIsTheDefaultFolderGetsASafetyCopy) {
    // The history folder is the default folder written with a trailing separator.
    const fs::path fallback = config::save_root(config::Config::default_());
    auto store = history::HistoryStore::open(fs::path(fallback.string() + "/"));
    ASSERT_TRUE(store.ok()) << store.error().to_string();
    ctx.history = std::move(store).value();
    // With the copy setting off, the copied flag expected below can only come from the safety
    // copy, made because the fallback folder is the very folder that failed.
    ctx.config.general.copy_to_clipboard = false;
    break_history_folder();
    auto msgs = run(capture(30, 30, FinishAction::Save));
    const auto& s = saved_of(msgs);
    EXPECT_FALSE(s.saved_path);
    EXPECT_TRUE(s.copied);
    EXPECT_TRUE(contains(clipboard_targets(), "image/png"));
    auto notices = notices_of(msgs);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].body.find("It was copied to the clipboard instead."), std::string::npos) << notices[0].body;
}

TEST_F(Finish, CopyTextNeverCopiesTheImage) {
    break_history_folder();
    const fs::path fallback = config::save_root(config::Config::default_());
    // No fallback copy either: the history folder is the default folder.
    auto store = history::HistoryStore::open(fallback);
    ASSERT_TRUE(store.ok());
    ctx.history = std::move(store).value();
    break_history_folder();
    auto msgs = run(capture(30, 30, FinishAction::CopyText));
    const auto& s = saved_of(msgs);
    EXPECT_FALSE(s.copied);
    // Checks the clipboard itself as well as the copied flag. Even with the capture kept nowhere,
    // Copy Text must not put the image there, because the clipboard is meant for the text.
    EXPECT_FALSE(clipboard::is_owner());
    auto notices = notices_of(msgs);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_NE(notices[0].body.find("The capture was not kept."), std::string::npos) << notices[0].body;
    EXPECT_EQ(notices[1].title, "No Text Recognition Language Installed");
}

TEST_F(Finish, SaveAsCompletesTheNameAndAsksAgainForATakenOne) {
    ctx.config.general.copy_to_clipboard = false;
    fs::create_directories(dir / "out");
    testing::write_file(dir / "out" / "taken.png", "old");
    std::vector<dialogs::SaveRequest> asked;
    std::vector<std::optional<fs::path>> answers = {dir / "out" / "taken", dir / "out" / "taken.png",
                                                    dir / "out" / "shot.JPEG"};
    set_save_dialog([&](const dialogs::SaveRequest& r) -> Result<std::optional<fs::path>> {
        asked.push_back(r);
        // Takes a copy, because the erase on the next line destroys the element that front()
        // refers to. The first run uses up two answers and the second run the third.
        auto a = answers.front();
        answers.erase(answers.begin());
        return a;
    });
    // First: "taken" becomes "taken.png", which exists, so the dialog is shown again on it and the
    // user confirms it there.
    const auto& s1 = saved_of(run(capture(30, 30, FinishAction::SaveAs)));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].file_name, s1.saved_path ? s1.saved_path->stem().string() : "?");
    EXPECT_EQ(asked[0].folder, ctx.history->root());
    // The first request proposes a bare stem, but the repeated one carries the completed name with
    // its extension. The user therefore confirms exactly the file that will be replaced, and the
    // same answer is accepted the second time.
    EXPECT_EQ(asked[1].file_name, "taken.png");
    EXPECT_EQ(s1.save_as_path, dir / "out" / "taken.png");
    EXPECT_NE(testing::read_file(dir / "out" / "taken.png"), "old");
    EXPECT_EQ(save_as_folder(), dir / "out");
    // Second: the chosen extension decides the format; the next dialog starts in the last folder.
    const auto& s2 = saved_of(run(capture(30, 30, FinishAction::SaveAs)));
    EXPECT_EQ(asked.back().folder, dir / "out");
    // The upper-case extension counts as a known one, so the name is kept as typed and nothing is
    // appended. The first byte checked next is FF, as in a JPEG, although the setting was not
    // changed to that format.
    EXPECT_EQ(s2.save_as_path, dir / "out" / "shot.JPEG");
    EXPECT_EQ(uint8_t(testing::read_file(dir / "out" / "shot.JPEG")[0]), 0xFF);
    // Cancelled: no notice, no path.
    set_save_dialog([](const dialogs::SaveRequest&) -> Result<std::optional<fs::path>> { return std::nullopt; });
    auto msgs = run(capture(30, 30, FinishAction::SaveAs));
    EXPECT_FALSE(saved_of(msgs).save_as_path);
    EXPECT_TRUE(notices_of(msgs).empty());
}

TEST_F(Finish, PinCarriesTheImage) {
    ctx.config.general.copy_to_clipboard = false;
    ctx.config.general.play_sound = true;  // no sound server here: the save goes on
    const auto& s = saved_of(run(capture(500, 400, FinishAction::Pin)));
    ASSERT_TRUE(s.pin_image);
    EXPECT_EQ(s.pin_image->width(), 500u);
    // The height is the tighter bound: 360 / 500 is 0.72 and 220 / 400 is 0.55. The smaller factor
    // applies to both sides, giving 500 * 0.55 = 275 and 400 * 0.55 = 220.
    EXPECT_EQ(s.thumbnail.width(), 275u);  // 500 x 400 within 360 x 220
    EXPECT_EQ(s.thumbnail.height(), 220u);
    EXPECT_FALSE(clipboard::is_owner());
}

// Another program's connection that holds the index's write lock until it is let go.
struct IndexLock {
    // BEGIN IMMEDIATE takes SQLite's write lock at once, whereas a plain BEGIN would wait for the
    // first write and leave the index free until then. The lock belongs to this connection, so the
    // object must stay alive for as long as the test needs the index blocked.
    explicit IndexLock(const fs::path& root) {
        auto db = history::sql::Db::open((root / ".quillmark" / "index.sqlite").string());
        EXPECT_TRUE(db.ok());
        holder = std::move(*db);
        EXPECT_TRUE(holder.exec("BEGIN IMMEDIATE").ok());
    }
    // Ends the transaction without having changed anything. Call it once per lock, since a second
    // COMMIT would find no open transaction and fail the expectation.
    void release() { EXPECT_TRUE(holder.exec("COMMIT").ok()); }
    history::sql::Db holder;
};

class FinishLocked : public Finish {
protected:
    // The base set-up must come first, because the store is reopened on the root of the one it
    // made. The short timings matter: each save under the lock waits out the busy timeout, so ten
    // captures take about 1.5 s here instead of 50 s.
    void SetUp() override {
        Finish::SetUp();
        // The store waits 150 ms for the lock instead of 5 s; the kept writes try every 20 ms.
        auto store = history::HistoryStore::open(ctx.history->root(), history::OpenTiming{std::chrono::milliseconds(150), std::chrono::milliseconds(400), {}});
        ASSERT_TRUE(store.ok());
        ctx.history = std::move(store).value();
        old_pause_ = set_kept_write_pause(std::chrono::milliseconds(20));
    }
    void TearDown() override {
        set_kept_write_pause(old_pause_);
        Finish::TearDown();
    }
    // Waits until every kept write is written (or 20 s have gone).
    static bool drained() {
        // At most 2000 rounds of 10 ms, which makes the 20 s. The writing thread counts as a job
        // while it has work, so waiting for LIVE_JOBS as well lets it finish what follows the last
        // write, such as telling the shell. Only the number of kept writes decides the result.
        for (int i = 0; i < 2000 && (kept_writes_pending() != 0 || LIVE_JOBS.load() != 0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return kept_writes_pending() == 0;
    }
    // Every item of the index, once the lock has been let go and the kept writes are in.
    std::vector<history::HistoryItem> listed_after(IndexLock& lock) {
        // The lock has to go before the wait; while it is held the kept writes keep failing as
        // busy and drained would run to its time limit.
        lock.release();
        EXPECT_TRUE(drained()) << kept_writes_pending() << " kept writes still waiting";
        auto listed = ctx.history->search(history::HistoryQuery{});
        EXPECT_TRUE(listed.ok()) << listed.error().to_string();
        return listed.ok() ? std::move(listed).value() : std::vector<history::HistoryItem>{};
    }
    std::chrono::milliseconds old_pause_{};
};

TEST_F(FinishLocked, CapturesSavedWhileAnotherProgramHoldsTheIndexGetTheirRecordsWhenItFrees) {
    ctx.config.general.copy_to_clipboard = false;
    IndexLock lock(ctx.history->root());
    std::vector<fs::path> paths;
    for (int i = 0; i < 10; ++i) {
        // Each capture gets its own width, 30 to 39, and its own title, so a record written for
        // the wrong file would show up in the comparison below.
        auto out = capture(30 + i, 20);
        out.source.window_title = "Window " + std::to_string(i);
        auto msgs = run(std::move(out));
        const auto& s = saved_of(msgs);
        ASSERT_TRUE(s.saved_path);
        EXPECT_TRUE(s.record_kept);
        // The id is handed out by the index when the record is written, so a new capture has none
        // yet. An edit differs: its item already exists and keeps its id even while the record
        // waits.
        EXPECT_FALSE(s.item_id);
        EXPECT_TRUE(fs::exists(*s.saved_path));
        EXPECT_TRUE(notices_of(msgs).empty()) << "the capture is saved: nothing failed";
        paths.push_back(*s.saved_path);
    }
    EXPECT_EQ(kept_writes_pending(), 10u);
    EXPECT_TRUE(logged("the record of"));

    const auto listed = listed_after(lock);
    ASSERT_EQ(listed.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        // Looks items up by path, so the test does not depend on the order in which the search
        // lists them.
        auto it = std::find_if(listed.begin(), listed.end(), [&](const auto& item) { return item.path == paths[i]; });
        ASSERT_NE(it, listed.end()) << paths[i];
        EXPECT_EQ(it->app, "term");
        EXPECT_EQ(it->window_title, "Window " + std::to_string(i));
        EXPECT_EQ(it->mode, "region");
        EXPECT_EQ(it->width, uint32_t(30 + i));
    }
    int changed = 0;
    // The messages of the saves themselves were already taken by run, so those counted here come
    // from the kept writes. Each true adds 1 to the sum.
    for (const auto& m : messages()) changed += m.is<WorkerMsg::HistoryChanged>();
    EXPECT_EQ(changed, 10) << "one when each record is in";
}

TEST_F(FinishLocked, AnEditSavedWhileTheIndexIsLockedGetsItsNewSizeWhenItFrees) {
    ctx.config.general.copy_to_clipboard = false;
    const auto first = saved_of(run(capture(40, 30))).item_id;
    ASSERT_TRUE(first);
    IndexLock lock(ctx.history->root());
    auto out = capture(70, 50, FinishAction::Save);
    out.editing = *first;
    // The file is rewritten at once, but the index still holds 40 x 30 at this point. The 70 x 50
    // read back at the end can only come from the kept write.
    const auto s = saved_of(run(std::move(out)));
    EXPECT_TRUE(s.edited);
    EXPECT_TRUE(s.record_kept);
    EXPECT_EQ(s.item_id, first);
    lock.release();
    ASSERT_TRUE(drained());
    auto item = ctx.history->get(*first);
    ASSERT_TRUE(item.ok() && item->has_value());
    EXPECT_EQ((*item)->width, 70u);
    EXPECT_EQ((*item)->height, 50u);
}

TEST_F(FinishLocked, AKeptRecordWhoseFileWentIsDroppedAndTheNextOneWritten) {
    ctx.config.general.copy_to_clipboard = false;
    IndexLock lock(ctx.history->root());
    const auto gone = saved_of(run(capture(10, 10))).saved_path;
    const auto kept = saved_of(run(capture(12, 12))).saved_path;
    ASSERT_TRUE(gone && kept);
    // Removing the file makes the first write fail for a reason other than busy, so it is dropped
    // instead of being tried again. The count falls from 2 to 1, and the second record must not be
    // held up or lost by it.
    fs::remove(*gone);
    // The next try of the first record finds its file gone, while the lock is still held.
    ASSERT_TRUE(testing::wait_for([] { return kept_writes_pending() == 1; }));
    EXPECT_TRUE(logged("saving capture to history: stat"));
    const auto listed = listed_after(lock);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].path, *kept);
}

TEST(FinishHelpers, TrimTrailingSeparatorsAndStems) {
    EXPECT_EQ(trim_trailing_separators("C:\\Pics\\/"), "C:\\Pics");
    EXPECT_EQ(trim_trailing_separators("/home/a"), "/home/a");
    // A text made only of separators is trimmed to nothing, so a caller passing a root folder gets
    // an empty string back.
    EXPECT_EQ(trim_trailing_separators("//"), "");
    EXPECT_EQ(file_stem_text("/a/shot.final.png"), "shot.final");
    EXPECT_EQ(file_stem_text("/a/.hidden"), ".hidden");
    EXPECT_EQ(file_stem_text("/a/plain"), "plain");
    // 65535 is the last size JPEG keeps, and one pixel more switches to PNG.
    EXPECT_EQ(effective_format(ImageFormat::Jpeg, 65535, 1), ImageFormat::Jpeg);
    EXPECT_EQ(effective_format(ImageFormat::Jpeg, 65536, 1), ImageFormat::Png);
}

}  // namespace
}  // namespace qm::workers
