/*
 * Exercises the opening of a history folder against real temporary directories, then the schema,
 * locking and file modes that an opened store relies on. Most tests prepare a folder state first
 * (empty, newer, damaged, locked or already filled), open a store on it, and compare what the
 * store reports with what a separate raw SQLite connection or the files on disk show. Retry pauses
 * go through a callback in OpenTiming, so tests that pass one count or use the waits instead of
 * sleeping. Inner scopes matter: leaving one closes a store before its folder is altered or
 * reopened.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/base/log.hpp"
#include "history/test_util.hpp"

namespace qm::history {
namespace {

using namespace std::chrono_literals;
using namespace test;
using qm::testing::TempDir;

TEST(Open, NewFolderGetsSchemaVersionOneAndNoStarList) {
    TempDir dir;
    const fs::path root = dir / "shots" / "deep";
    // The capture has to exist before open_store, because the message checked at the end is logged
    // while the store opens.
    log::Capture logs;
    auto store = open_store(root);
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->rebuilt());
    EXPECT_EQ(store->root(), root);
    sql::Db db = raw_index(root);
    // The names are listed one by one because sqlite_master also holds the shadow tables that
    // SQLite creates for items_fts, so a bare count would not be 7.
    EXPECT_EQ(query_int(db, "PRAGMA user_version"), 1);
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('items','items_created','items_app',"
                            "'items_fts','items_ai','items_ad','items_au')"),
              7);
    // WAL mode is recorded in the database file itself, so this separate connection can see what
    // the store's connection set.
    auto mode = db.prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.ok() && *mode->step());
    EXPECT_EQ(mode->get_text(0).value_or(""), "wal");
    EXPECT_FALSE(fs::exists(root / ".quillmark" / "starred.json"));
    // SQLite before 3.42 does not know the search index's secure-delete option: it is not
    // tried, and the store opens all the same.
    if (sql::library_version() < 3042000) {
        EXPECT_TRUE(logs.contains("history: search index secure-delete needs SQLite 3.42; not set"));
    }
}

TEST(Open, ReopeningKeepsSchemaAndItems) {
    TempDir dir;
    int64_t id;
    {
        auto store = open_store(dir.path());
        id = record(*store, write_image(dir / "a.png", 4, 3));
    }
    // This connection stays open across the second open, and the same count before and after shows
    // that reopening created no further tables, indexes or triggers.
    sql::Db before = raw_index(dir.path());
    const int64_t objects = query_int(before, "SELECT COUNT(*) FROM sqlite_master");
    auto again = open_store(dir.path());
    ASSERT_TRUE(again);
    EXPECT_EQ(query_int(before, "SELECT COUNT(*) FROM sqlite_master"), objects);
    auto item = again->get(id);
    ASSERT_TRUE(item.ok() && item->has_value());
    EXPECT_EQ((*item)->width, 4u);
}

TEST(Open, NewerSchemaIsRefusedAtOnceAndLeftAlone) {
    TempDir dir;
    fs::create_directories(dir / ".quillmark");
    {
        auto db = sql::Db::open((dir / ".quillmark" / "index.sqlite").string());
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(db->exec("CREATE TABLE t(x); PRAGMA user_version = 3").ok());
    }
    int sleeps = 0;
    // The callback replaces the real pause and just counts. A count of zero proves that a version
    // mismatch ends the open on the first attempt, unlike a locked index, which is tried again.
    OpenTiming timing{50ms, 400ms, [&](std::chrono::milliseconds) { ++sleeps; }};
    auto store = HistoryStore::open(dir.path(), timing);
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error().to_string(), "history index schema 3 is newer than supported 1");
    EXPECT_EQ(sleeps, 0);
    EXPECT_FALSE(fs::exists(dir / ".quillmark" / "index.sqlite.corrupt"));
    sql::Db db = raw_index(dir.path());
    EXPECT_EQ(query_int(db, "PRAGMA user_version"), 3);
}

// 4096 bytes of 'x' carry no SQLite header, so the file cannot be read as a database. The older
// index.sqlite.corrupt is planted to show that the newest damaged file replaces it. The thumbnails
// go because they belong to rows of the lost index, while starred.json must survive unchanged: the
// next rescan restores the stars from it.
TEST(Open, CorruptIndexIsMovedAsideAndRebuilt) {
    TempDir dir;
    const fs::path meta = dir / ".quillmark";
    fs::create_directories(meta / "thumbs");
    qm::testing::write_file(meta / "thumbs" / "1.png", "old thumbnail");
    qm::testing::write_file(meta / "index.sqlite", std::string(4096, 'x'));
    qm::testing::write_file(meta / "index.sqlite.corrupt", "an older generation");
    // The log and shared-memory files belong to the old database; the new index must come up at
    // schema 1 with no items in spite of them.
    qm::testing::write_file(meta / "index.sqlite-wal", "stale log");
    qm::testing::write_file(meta / "index.sqlite-shm", "stale map");
    qm::testing::write_file(meta / "starred.json", R"(["a.png"])");

    log::Capture logs;
    int sleeps = 0;
    auto store = HistoryStore::open(dir.path(), OpenTiming{50ms, 400ms, [&](auto) { ++sleeps; }});
    ASSERT_TRUE(store.ok()) << store.error().to_string();
    EXPECT_TRUE((*store)->rebuilt());
    EXPECT_EQ(sleeps, 0);
    EXPECT_EQ(qm::testing::read_file(meta / "index.sqlite.corrupt"), std::string(4096, 'x'));
    EXPECT_FALSE(fs::exists(meta / "thumbs"));
    EXPECT_EQ(qm::testing::read_file(meta / "starred.json"), R"(["a.png"])");
    EXPECT_TRUE(logs.contains("history: index corrupt ("));
    sql::Db db = raw_index(dir.path());
    EXPECT_EQ(query_int(db, "PRAGMA user_version"), 1);
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM items"), 0);
}

// SQLite's 11 (corrupt) and 26 (not a database) count as corruption, also after context() has
// wrapped the error. Extended codes keep the primary code in the low byte: 11 | (1 << 8) is 267,
// and 267 & 0xff is 11 again. Code 5 (busy) must not match, since a merely locked index would then
// be set aside, and 11 in another category is an unrelated error.
TEST(Open, IsCorruptReadsSqliteCodes) {
    EXPECT_TRUE(store::is_corrupt(Error("x", std::error_code(11, sql::sqlite_category()))));
    EXPECT_TRUE(store::is_corrupt(Error("x", std::error_code(26, sql::sqlite_category())).context("open a")));
    EXPECT_TRUE(store::is_corrupt(Error("x", std::error_code(11 | (1 << 8), sql::sqlite_category()))));
    EXPECT_FALSE(store::is_corrupt(Error("x", std::error_code(5, sql::sqlite_category()))));
    EXPECT_FALSE(store::is_corrupt(Error("x", std::error_code(11, std::generic_category()))));
}

// An index in rollback-journal mode whose write lock another connection holds: switching it to
// WAL cannot happen until that connection lets go.
struct LockedIndex {
    explicit LockedIndex(const fs::path& root) {
        fs::create_directories(root / ".quillmark");
        auto db = sql::Db::open((root / ".quillmark" / "index.sqlite").string());
        EXPECT_TRUE(db.ok());
        holder = std::move(*db);
        // The order counts: the journal mode cannot be changed inside a transaction, so it comes
        // before BEGIN. EXCLUSIVE takes the lock at once, where a plain BEGIN would wait for the
        // first statement.
        EXPECT_TRUE(holder.exec("PRAGMA journal_mode = DELETE; CREATE TABLE t(x); BEGIN EXCLUSIVE;").ok());
    }
    // The transaction changed nothing, so COMMIT merely gives up the lock; table t was committed
    // before it began.
    void release() { EXPECT_TRUE(holder.exec("COMMIT").ok()); }
    // The lock lasts as long as this connection, so a LockedIndex must outlive the open it is
    // meant to block.
    sql::Db holder;
};

TEST(Open, LockedIndexIsTriedThreeTimesThenFails) {
    TempDir dir;
    LockedIndex locked(dir.path());
    log::Capture logs;
    std::vector<std::chrono::milliseconds> waits;
    auto store = HistoryStore::open(dir.path(), OpenTiming{20ms, 400ms, [&](auto d) { waits.push_back(d); }});
    ASSERT_FALSE(store.ok());
    EXPECT_THAT(store.error().to_string(), ::testing::HasSubstr("locked"));
    // Pauses fall between attempts and not after the last: try, 400 ms, try, 400 ms, try, fail.
    // Each pause has its warning, hence two warnings for three attempts, and the final failure
    // reaches the caller as the returned error.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{400ms, 400ms}));
    int warnings = 0;
    for (const auto& line : logs.lines())
        if (line.message.starts_with("history: index not opened (")) ++warnings;
    EXPECT_EQ(warnings, 2);
    EXPECT_FALSE(fs::exists(dir / ".quillmark" / "index.sqlite.corrupt"));
}

TEST(Open, LockedIndexOpensOnceTheLockIsGone) {
    TempDir dir;
    LockedIndex locked(dir.path());
    int waits = 0;
    auto store = HistoryStore::open(dir.path(), OpenTiming{20ms, 400ms, [&](auto) {
                                                               // The lock is released inside the first pause, so
                                                               // the second attempt succeeds and no second pause
                                                               // follows.
                                                               if (++waits == 1) locked.release();
                                                           }});
    ASSERT_TRUE(store.ok()) << store.error().to_string();
    EXPECT_EQ(waits, 1);
    EXPECT_FALSE((*store)->rebuilt());
}

TEST(Open, ExistingIndexWithoutStarListGetsOne) {
    TempDir dir;
    {
        auto store = open_store(dir.path());
        const int64_t id = record(*store, write_image(dir / "Star.PNG", 2, 2));
        ASSERT_TRUE(store->set_starred(id, true).ok());
    }
    // With the list gone, its content can come only from the starred row in the index. Names are
    // written in lower case, so Star.PNG becomes star.png, the form that the rescan looks up.
    fs::remove(dir / ".quillmark" / "starred.json");
    auto store = open_store(dir.path());
    EXPECT_EQ(qm::testing::read_file(dir / ".quillmark" / "starred.json"), R"(["star.png"])");
}

TEST(Open, FolderThatCannotBeCreatedIsReported) {
    TempDir dir;
    // A regular file stands where the folder should be, so .quillmark cannot be created beneath
    // it.
    qm::testing::write_file(dir / "file", "x");
    auto store = HistoryStore::open(dir / "file");
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error().outermost(), "create " + (dir / "file" / ".quillmark").string());
}

TEST(Schema, SearchIndexFollowsTheIndexedColumnsOnly) {
    TempDir dir;
    auto store = open_store(dir.path());
    const int64_t id = record(*store, write_image(dir / "a.png", 2, 2), "Editor", "Quarterly report");
    sql::Db db = raw_index(dir.path());
    const std::string match = "SELECT COUNT(*) FROM items_fts WHERE items_fts MATCH ";
    // The title was recorded as "Quarterly report"; full-text matching ignores the case of the
    // letters.
    EXPECT_EQ(query_int(db, match + "'quarterly'"), 1);
    // Rows of the content table change only through the triggers; an update of other columns
    // leaves the full-text entry as it was.
    ASSERT_TRUE(db.exec("UPDATE items SET starred = 1, bytes = 7 WHERE id = " + std::to_string(id)).ok());
    EXPECT_EQ(query_int(db, match + "'quarterly'"), 1);
    ASSERT_TRUE(db.exec("UPDATE items SET window_title = 'Annual' WHERE id = " + std::to_string(id)).ok());
    EXPECT_EQ(query_int(db, match + "'quarterly'"), 0);
    EXPECT_EQ(query_int(db, match + "'annual'"), 1);
    ASSERT_TRUE(db.exec("DELETE FROM items").ok());
    EXPECT_EQ(query_int(db, match + "'annual'"), 0);
    // The docsize table keeps one row per indexed document, so zero shows that the delete left no
    // entry behind, which a search for a single word could not prove.
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM items_fts_docsize"), 0);
}

TEST(Schema, PathsDifferingOnlyInAsciiCaseShareTheUniqueKey) {
    TempDir dir;
    auto store = open_store(dir.path());
    record(*store, write_image(dir / "shot.png", 2, 2));
    sql::Db db = raw_index(dir.path());
    const std::string upper = (dir / "SHOT.PNG").string();
    EXPECT_FALSE(db.exec("INSERT INTO items (path, name, kind, created) VALUES ('" + upper + "', 'x', 0, 0)").ok());
    // The stored path ends in shot.png, yet a plain = with SHOT.PNG finds it: the column's own
    // comparison ignores ASCII case, in queries as well as in the unique key.
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM items WHERE path = '" + upper + "'"), 1);
}

}  // namespace
}  // namespace qm::history

namespace qm::history {
namespace {

// A thread that fails while it holds the store's lock leaves the store usable.
TEST(Lock, FailureWhileHoldingTheLockLeavesTheStoreUsable) {
    qm::testing::TempDir dir;
    auto store = test::open_store(dir.path());
    std::thread t([&] {
        try {
            // Unwinding destroys db before the handler runs, which gives the lock back. The
            // exception must be caught within the thread, since one that escapes a thread ends the
            // process.
            auto db = store->lock();
            throw std::runtime_error("failed mid-statement");
        } catch (const std::runtime_error&) {
        }
    });
    t.join();
    EXPECT_GT(test::record(*store, test::write_image(dir / "a.png", 2, 2)), 0);
    EXPECT_EQ(store->stats()->total, 1);
}

// Writers in other connections (other processes of the program, or qmtool) wait for each other
// within the busy timeout: no write is lost, the first ones create the schema once, and the index
// passes its integrity checks afterwards.
TEST(Concurrency, WritersOfManyConnectionsAllLand) {
    TempDir dir;
    constexpr int kWriters = 8, kRounds = 25;
    std::vector<fs::path> files;
    for (int i = 0; i < kWriters; ++i) files.push_back(write_image(dir / fmt::format("shot{}.png", i), 4, 4));
    std::atomic<int> failures{0};
    std::string first_failure;
    std::mutex mu;
    auto fail = [&](const Error& e, std::string_view what) {
        // The counter is atomic, but the string is not, so the mutex covers both and the message
        // kept is that of the first failure.
        std::lock_guard lock(mu);
        if (failures++ == 0) first_failure = std::string(what) + ": " + e.to_string();
    };
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            // Each thread opens its own store and so its own connection; the threads also race to
            // create the schema in the new folder.
            auto store = HistoryStore::open(dir.path());
            if (!store) return fail(store.error(), "open");
            for (int r = 0; r < kRounds; ++r) {
                // Everyone records (over) every file: the look-up and the write share a transaction.
                NewHistoryItem item;
                // Writers start on different files and move on by one each round, for example
                // writer 7 in round 3 takes file 10 % 8 = 2. The 200 records therefore land on 8
                // files, and the row count must stay at 8.
                item.path = files[std::size_t((w + r) % kWriters)];
                auto id = (*store)->record_saved(std::move(item));
                if (!id) return fail(id.error(), "record");
                if (Status s = (*store)->set_ocr_text(*id, fmt::format("writer {} round {}", w, r)); !s) fail(s.error(), "ocr");
            }
        });
    }
    for (auto& t : writers) t.join();
    EXPECT_EQ(failures.load(), 0) << first_failure;
    sql::Db db = raw_index(dir.path());
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM items"), kWriters);
    EXPECT_EQ(query_text(db, "PRAGMA integrity_check"), "ok");
    // This INSERT is a command to the full-text index, not a new row; it fails if the index is
    // inconsistent.
    EXPECT_TRUE(db.exec("INSERT INTO items_fts(items_fts) VALUES('integrity-check')").ok());
}

// The folder holds the recognised text of every capture: other local users can neither list nor
// read it, also when an older run made it with the usual modes.
TEST(Open, MetadataFolderAndFilesArePrivate) {
    TempDir dir;
    const fs::path meta = dir / ".quillmark";
    fs::create_directories(meta);
    // Starting from the widest mode shows that opening narrows an existing folder, not just one it
    // creates.
    fs::permissions(meta, fs::perms::all);
    auto store = open_store(dir.path());
    const int64_t id = record(*store, write_image(dir / "a.png", 4, 4));
    ASSERT_TRUE(store->set_starred(id, true).ok());
    ASSERT_TRUE(store->write_thumbnail(id, solid(2, 2)).ok());
    EXPECT_EQ(fs::status(meta).permissions(), fs::perms::owner_all);
    constexpr auto kOwnerRw = fs::perms::owner_read | fs::perms::owner_write;
    // The store must still be open here, because SQLite removes the -wal and -shm files when the
    // last connection closes. A missing file fails the check too, as its permissions read as
    // unknown.
    for (const fs::path& f : {meta / "index.sqlite", meta / "index.sqlite-wal", meta / "index.sqlite-shm",
                              meta / "starred.json", store->thumb_path(id)})
        EXPECT_EQ(fs::status(f).permissions(), kOwnerRw) << f;
}

}  // namespace
}  // namespace qm::history
