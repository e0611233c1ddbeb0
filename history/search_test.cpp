/*
 * Checks the read side of the history store at two levels. Term splitting and SQL building are
 * compared with literal results, while the other tests run against a real index in a temporary
 * directory. Fixture records media through the store and then sets each creation time over a
 * second connection, so the order of results is known. Tests that need unusual rows, such as
 * mistyped columns, change them the same way. Results are mostly compared as lists of ids, newest
 * first.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "history/test_util.hpp"

namespace qm::history {
namespace {

using namespace test;
using qm::testing::TempDir;

// The Japanese text has no separator and stays one term, and the Arabic digits and the fraction
// show that numbers outside ASCII count. Quotes and stars act as separators, so neither can reach
// the full-text expression from the input.
TEST(FtsTerms, SplitsAtEverythingButLettersAndDigits) {
    const std::vector<std::pair<std::string, std::vector<std::string_view>>> cases = {
        {"Q3-Budget_final", {"Q3", "Budget", "final"}},
        {"A&B", {"A", "B"}},
        {"  ,.;!? ", {}},
        {"", {}},
        {"résumé 2024", {"résumé", "2024"}},
        {"東京タワー写真", {"東京タワー写真"}},
        {"x\"y*z", {"x", "y", "z"}},
        {"٣٤ ½", {"٣٤", "½"}},
        {"OR NOT NEAR", {"OR", "NOT", "NEAR"}},
    };
    for (const auto& [text, terms] : cases) EXPECT_EQ(store::fts_terms(text), terms) << text;
    EXPECT_EQ(store::fts_expression({"Q3", "budget"}), "\"Q3\" \"budget\"*");
}

TEST(SearchStatement, PiecesInOrderWithPositionalParameters) {
    using P = std::vector<std::variant<int64_t, std::string>>;
    const std::string base = "SELECT " + std::string(ITEM_COLUMNS) + " FROM items WHERE 1=1";
    auto st = store::search_statement({});
    EXPECT_EQ(st.sql, base + " ORDER BY created DESC, id DESC");
    EXPECT_TRUE(st.params.empty());

    HistoryQuery q;
    // Text without letters or digits is set but yields no terms, so no MATCH clause may appear.
    // The offset alone must still bring a LIMIT of -1.
    q.text = "..";
    q.limit = 0;
    q.offset = 40;
    st = store::search_statement(q);
    EXPECT_EQ(st.sql, base + " ORDER BY created DESC, id DESC LIMIT -1 OFFSET ?");
    EXPECT_EQ(st.params, (P{int64_t(40)}));

    q.text = "a b";
    q.app = "X";
    q.kind = ItemKind::Gif;
    q.starred_only = true;
    // The time is -1.5 ms from the epoch and must round down to -2, not towards zero to -1. The
    // two-hour zone offset does not move the instant.
    q.since = naming::LocalDateTime::from_sys_time(
        std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::nanoseconds(-1'500'000)), std::chrono::hours(2));
    q.limit = 20;
    // A zero offset is still bound when a limit is set, so the last expected parameter is 0.
    q.offset = 0;
    st = store::search_statement(q);
    EXPECT_EQ(st.sql, base +
                          " AND id IN (SELECT rowid FROM items_fts WHERE items_fts MATCH ?) AND app = ? COLLATE NOCASE"
                          " AND kind = ? AND starred = 1 AND created >= ? ORDER BY created DESC, id DESC"
                          " LIMIT ? OFFSET ?");
    // Six values stand for six question marks in the same order; the starred clause has none.
    EXPECT_EQ(st.params, (P{std::string("\"a\" \"b\"*"), std::string("X"), int64_t(2), int64_t(-2), int64_t(20),
                            int64_t(0)}));
}

// A store with items at fixed times: index i is created i hours after a base time.
struct Fixture {
    // The directory comes first because the store is opened inside it, and members are destroyed
    // in reverse, so the store pointer is released before the directory object goes.
    TempDir dir;
    std::shared_ptr<HistoryStore> store = open_store(dir.path());
    std::vector<int64_t> ids;
    const int64_t base_ms = 1'700'000'000'000;

    int64_t add(const std::string& name, int hour, std::string app = "", std::string title = "") {
        // Names ending in .mp4 or .gif only get a path here and are filled with placeholder bytes
        // below; any other name becomes a real 3 by 3 image. The file exists in both cases before
        // it is recorded.
        const fs::path p = name.ends_with(".mp4") || name.ends_with(".gif") ? dir / name : write_image(dir / name, 3, 3);
        if (!fs::exists(p)) qm::testing::write_file(p, "media");
        const int64_t id = record(*store, p, std::move(app), std::move(title));
        sql::Db db = raw_index(dir.path());
        // Replaces the recorded time with a fixed one: hour 2 gives base_ms + 7,200,000 ms. Two
        // items with the same hour get equal times, which tests of the tie order rely on.
        EXPECT_TRUE(db.exec(fmt::format("UPDATE items SET created = {} WHERE id = {}", base_ms + hour * 3'600'000LL, id)).ok());
        ids.push_back(id);
        return id;
    }
    std::vector<int64_t> find(const HistoryQuery& q) {
        auto r = store->search(q);
        // A failed search is reported here and then becomes an empty list, so a case that expects
        // no results cannot pass because of an error.
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
        return r.ok() ? test::ids(*r) : std::vector<int64_t>{};
    }
};

TEST(Search, FiltersOrderAndPaging) {
    Fixture f;
    // The items are recorded out of time order, at hours 1, 3, 2, 3 and 0, so sorting by id alone
    // would not give the expected list. Items b and d share hour 3 to test the tie.
    const int64_t a = f.add("a.png", 1, "Paint", "Budget draft");
    const int64_t b = f.add("b.png", 3, "paint", "Notes");
    const int64_t c = f.add("clip.mp4", 2, "Recorder");
    const int64_t d = f.add("anim.gif", 3, "");
    const int64_t e = f.add("e.png", 0, "Word", "Q3-Budget_final report");
    ASSERT_TRUE(f.store->set_starred(b, true).ok());
    ASSERT_TRUE(f.store->set_starred(e, true).ok());
    ASSERT_TRUE(f.store->set_ocr_text(c, "résumé of 2024-05 figures").ok());

    // Newest first; equal times by id, the larger first.
    EXPECT_EQ(f.find({}), (std::vector<int64_t>{d, b, c, a, e}));

    HistoryQuery q;
    q.app = "PAINT";
    EXPECT_EQ(f.find(q), (std::vector<int64_t>{b, a}));
    // An empty application is a filter of its own and finds the item recorded without one.
    q.app = "";
    EXPECT_EQ(f.find(q), (std::vector<int64_t>{d}));

    q = {};
    q.kind = ItemKind::Video;
    EXPECT_EQ(f.find(q), (std::vector<int64_t>{c}));
    q.kind = ItemKind::Image;
    q.starred_only = true;
    EXPECT_EQ(f.find(q), (std::vector<int64_t>{b, e}));

    // since: to the millisecond, inclusive.
    q = {};
    // This is exactly the time of c, which must be included. The five-hour offset must not change
    // which rows match.
    q.since = naming::LocalDateTime::from_sys_time(
        std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::milliseconds(f.base_ms + 2 * 3'600'000LL)),
        std::chrono::hours(5));
    EXPECT_EQ(f.find(q), (std::vector<int64_t>{d, b, c}));

    // Paging.
    q = {};
    // The full order is d, b, c, a, e, so pages of two give d, b and then c, a. Limit 0 with
    // offset 3 returns the remaining a and e.
    q.limit = 2;
    EXPECT_EQ(f.find(q), (std::vector<int64_t>{d, b}));
    q.offset = 2;
    EXPECT_EQ(f.find(q), (std::vector<int64_t>{c, a}));
    q.limit = 0;
    q.offset = 3;
    EXPECT_EQ(f.find(q), (std::vector<int64_t>{a, e}));
}

TEST(Search, FullTextOverTextTitleAppAndName) {
    Fixture f;
    // The words are spread over file name, application, window title and recognised text, so a
    // field left out of the full-text index makes a case fail. Item c is the newest, hence c, b, a
    // when no filter applies.
    const int64_t a = f.add("holiday.png", 1, "Viewer", "Beach photos");
    const int64_t b = f.add("q3.png", 2, "Sheets", "Q3-Budget_final");
    const int64_t c = f.add("scan.png", 3);
    ASSERT_TRUE(f.store->set_ocr_text(c, "Résumé written in 20245 and café menus").ok());
    // The input "beach) OR (q3" becomes the three terms beach, OR and q3. No item holds the word
    // OR, so the result is empty; read as an operator, it would have found two items.
    const std::vector<std::pair<std::string, std::vector<int64_t>>> cases = {
        {"beach", {a}},           // window title
        {"VIEWER", {a}},          // application, any case
        {"holi", {a}},            // last term is a prefix, over the file name too
        {"resume 2024", {c}},     // diacritics removed; 2024 a prefix of 20245
        {"résumé cafe", {c}},
        {"budget q3", {b}},       // every term must match
        {"budget beach", {}},
        {"bu final", {}},         // only the last term is a prefix
        {"final bu", {b}},
        {"\"", {c, b, a}},        // no letters or digits: no text filter
        {"OR", {}},               // operators are plain words inside quotes
        {"beach) OR (q3", {}},
        {"NEAR(beach", {}},
    };
    for (const auto& [text, expected] : cases) {
        HistoryQuery q;
        q.text = text;
        EXPECT_EQ(f.find(q), expected) << text;
    }
}

TEST(Search, RowsOutsideTheFolderAreLeftOutButCounted) {
    Fixture f;
    fs::create_directories(f.dir / "sub");
    const int64_t in = f.add("in.png", 1, "App");
    // Recording accepts a file in a subfolder and gives it a row, but the library check drops that
    // row when items are read.
    const int64_t sub = record(*f.store, write_image(f.dir / "sub" / "x.png", 2, 2), "App");
    EXPECT_EQ(f.find({}), std::vector<int64_t>{in});
    HistoryQuery q;
    // The word matches both rows in SQL, so only the check after the query can remove the one in
    // the subfolder.
    q.text = "App";
    EXPECT_EQ(f.find(q), std::vector<int64_t>{in});
    // The totals come straight from SQL, without the library check, and therefore include both
    // rows.
    EXPECT_EQ(f.store->stats()->total, 2);
    // The OCR backlog reads its rows through the same helper as the search and leaves out the same
    // item.
    auto pending = f.store->pending_ocr(0);
    ASSERT_TRUE(pending.ok());
    EXPECT_EQ(ids(*pending), std::vector<int64_t>{in});
    (void)sub;
}

TEST(AppFacets, GroupedWithoutCaseLargestFirst) {
    Fixture f;
    // Two "Paint" and one "paint" make a group of 3, level with Word, so the name decides and
    // Paint comes first. The item without an application forms no group, which leaves three
    // facets.
    for (int i = 0; i < 2; ++i) f.add("p" + std::to_string(i) + ".png", i, "Paint");
    f.add("p9.png", 3, "paint");
    for (int i = 0; i < 3; ++i) f.add("w" + std::to_string(i) + ".png", i, "Word");
    f.add("x.png", 1, "Zed");
    f.add("none.png", 1, "");
    auto facets = f.store->app_facets();
    ASSERT_TRUE(facets.ok());
    ASSERT_EQ(facets->size(), 3u);
    // SQLite may take the name of a merged group from any of its rows, so both spellings are
    // accepted.
    EXPECT_THAT((*facets)[0].app, ::testing::AnyOf("Paint", "paint"));
    EXPECT_EQ((*facets)[0].count, 3);
    EXPECT_EQ((*facets)[1], (AppFacet{"Word", 3}));
    EXPECT_EQ((*facets)[2], (AppFacet{"Zed", 1}));
}

TEST(Stats, TotalsOverEveryRow) {
    Fixture f;
    // An empty index must give zeros and not an error, although SUM over no rows is NULL.
    EXPECT_EQ(*f.store->stats(), HistoryStats{});
    const int64_t a = f.add("a.png", 1);
    f.add("clip.mp4", 1);
    f.add("anim.gif", 1);
    ASSERT_TRUE(f.store->set_starred(a, true).ok());
    sql::Db db = raw_index(f.dir.path());
    // The expected size is read from the column because the length of the written image depends on
    // its encoding.
    const int64_t bytes = query_int(db, "SELECT SUM(bytes) FROM items");
    // Three rows, one starred, and two recordings: the video and the GIF.
    EXPECT_EQ(*f.store->stats(), (HistoryStats{3, 1, 2, bytes}));
    // The starred count adds the column up as it stands, as other readers of the index do.
    ASSERT_TRUE(db.exec(fmt::format("UPDATE items SET starred = 2 WHERE id = {}", a)).ok());
    EXPECT_EQ(f.store->stats()->starred, 2);
}

// Values of the wrong type, written by another program or a damaged file: every read skips the
// row and logs it, and the rest of the history stays usable.
TEST(Search, MistypedRowsAreSkippedAndLogged) {
    Fixture f;
    const int64_t good = f.add("good.png", 1, "Paint");
    const int64_t bad_bytes = f.add("bytes.png", 2, "Paint");
    const int64_t bad_width = f.add("width.png", 3, "Paint");
    const int64_t bad_created = f.add("created.png", 4, "Paint");
    sql::Db db = raw_index(f.dir.path());
    // Each statement damages a different column. SQLite keeps such words as TEXT even in an
    // integer column, because only text that looks like a number is converted.
    ASSERT_TRUE(db.exec(fmt::format("UPDATE items SET bytes = 'lots' WHERE id = {};"
                                    "UPDATE items SET width = 'wide' WHERE id = {};"
                                    "UPDATE items SET created = 'yesterday' WHERE id = {}",
                                    bad_bytes, bad_width, bad_created))
                    .ok());
    log::Capture cap;
    EXPECT_EQ(f.find({}), std::vector<int64_t>{good});
    // The index counts from 0 in the selected column list, so reordering ITEM_COLUMNS changes this
    // message.
    EXPECT_TRUE(cap.contains("history: search skipped a row of the index: invalid column type TEXT at index 10"));
    auto pending = f.store->pending_ocr(0);
    ASSERT_TRUE(pending.ok()) << pending.error().to_string();
    EXPECT_EQ(test::ids(*pending), std::vector<int64_t>{good});
    auto stats = f.store->stats();
    ASSERT_TRUE(stats.ok()) << stats.error().to_string();
    // Counting converts no rows into items, so all four are in the total, and the cast in the size
    // sum lets the text value pass as 0.
    EXPECT_EQ(stats->total, 4);
    auto facets = f.store->app_facets();
    ASSERT_TRUE(facets.ok());
    // Facets read only the application column, which is intact in all four rows.
    EXPECT_EQ(*facets, (std::vector<AppFacet>{{"Paint", 4}}));
    auto preview = f.store->retention_preview(30, 0);
    ASSERT_TRUE(preview.ok()) << preview.error().to_string();
    EXPECT_TRUE(cap.contains("history: retention skipped a row of the index: invalid column type TEXT at index 2"));
    // Retention must get past the mistyped rows without an error and remove nothing.
    auto removed = f.store->apply_retention(0, 1024ull * 1024 * 1024);
    ASSERT_TRUE(removed.ok()) << removed.error().to_string();
    EXPECT_EQ(*removed, 0u);
}

TEST(PendingOcr, ImagesWithoutTextNewestFirst) {
    Fixture f;
    const int64_t a = f.add("a.png", 1);
    const int64_t b = f.add("b.png", 2);
    const int64_t c = f.add("c.png", 3);
    f.add("clip.mp4", 4);
    f.add("anim.gif", 5);
    // Empty text records that recognition ran and found nothing, so b leaves the backlog. The
    // video and the GIF are newer than the images but never belong to it.
    ASSERT_TRUE(f.store->set_ocr_text(b, "").ok());
    EXPECT_EQ(ids(*f.store->pending_ocr(0)), (std::vector<int64_t>{c, a}));
    // The limit applies after the newest-first order, so 1 returns c and not the lowest id.
    EXPECT_EQ(ids(*f.store->pending_ocr(1)), (std::vector<int64_t>{c}));
}

}  // namespace
}  // namespace qm::history

namespace qm::history {
namespace {

// Items on both sides of a change of the local offset get each its own offset, also when a
// search reads many rows at once.
TEST(Search, LocalOffsetsFollowTheZoneAcrossAChange) {
    // The zone is set before the store exists, so every conversion of a time in this test sees it.
    qm::testing::ScopedEnv tz("TZ", "Europe/Berlin");
    Fixture f;
    // 2024-03-31 01:00 UTC: Central European Time moves from +1 h to +2 h.
    const int64_t change = 1'711'846'800'000;
    std::vector<std::pair<int64_t, int>> cases;  // (id, expected offset in hours)
    // Days around the change day keep one offset throughout; the change day goes by quarters.
    for (int64_t delta : {-2 * 86'400'000LL, -3'600'000LL, -1LL, 0LL, 900'000LL, 2 * 86'400'000LL}) {
        const int64_t id = f.add("t" + std::to_string(cases.size()) + ".png", 0);
        sql::Db db = raw_index(f.dir.path());
        ASSERT_TRUE(db.exec(fmt::format("UPDATE items SET created = {} WHERE id = {}", change + delta, id)).ok());
        cases.emplace_back(id, delta < 0 ? 1 : 2);
    }
    // One search reads all six rows with one shared offset cache, so a cached offset used on the
    // wrong side of the change would show up here.
    auto items = f.store->search({});
    ASSERT_TRUE(items.ok());
    for (const auto& item : *items) {
        // Results come newest first while the cases are in order of recording, so they are matched
        // by id.
        for (const auto& [id, hours] : cases) {
            if (item.id != id) continue;
            EXPECT_EQ(item.created.offset, std::chrono::hours(hours)) << id;
        }
    }
}

}  // namespace
}  // namespace qm::history
