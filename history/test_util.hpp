// Helpers for the history store's tests: real image files, file times in the past, raw access
// to the index beside the store, and a store opened with short waits.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/image/codec.hpp"
#include "core/testing/testing.hpp"
#include "history/store.hpp"

namespace qm::history::test {

namespace fs = std::filesystem;

inline Rgba solid(uint32_t w, uint32_t h, uint8_t shade = 120) {
    Rgba img = Rgba::new_(w, h);
    for (std::size_t i = 0; i < img.data().size(); i += 4) {
        img.data()[i] = shade;
        img.data()[i + 1] = uint8_t(i / 4);
        img.data()[i + 2] = 40;
        img.data()[i + 3] = 255;
    }
    return img;
}

// Writes an image file of that size in the format its extension names (PNG by default).
inline fs::path write_image(const fs::path& path, uint32_t w, uint32_t h, ImageFormat f = ImageFormat::Png) {
    auto bytes = image::encode(solid(w, h), f, 90);
    EXPECT_TRUE(bytes.ok());
    qm::testing::write_file(path, std::string(bytes->begin(), bytes->end()));
    return path;
}

// A GIF header of that logical size followed by garbage that no decoder accepts.
inline fs::path write_broken_gif(const fs::path& path, uint16_t w, uint16_t h) {
    std::string b = "GIF89a";
    b += char(w & 0xff);
    b += char(w >> 8);
    b += char(h & 0xff);
    b += char(h >> 8);
    b += "\x01\x02\x03 not really a gif";
    qm::testing::write_file(path, b);
    return path;
}

inline void set_age(const fs::path& path, std::chrono::hours age) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

inline std::shared_ptr<HistoryStore> open_store(const fs::path& root) {
    auto s = HistoryStore::open(root);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().to_string());
    return s.ok() ? *s : nullptr;
}

inline int64_t record(const HistoryStore& store, const fs::path& path, std::string app = "",
                      std::string title = "", std::string mode = "region") {
    NewHistoryItem item;
    item.path = path;
    item.app = std::move(app);
    item.window_title = std::move(title);
    item.mode = std::move(mode);
    auto id = store.record_saved(std::move(item));
    EXPECT_TRUE(id.ok()) << (id.ok() ? "" : id.error().to_string());
    return id.ok() ? *id : -1;
}

// Bytes of page cache the store's connection holds.
inline int cache_used(const HistoryStore& store) {
    int used = 0, high = 0;
    sqlite3_db_status(static_cast<sqlite3*>(store.lock()->raw()), SQLITE_DBSTATUS_CACHE_USED, &used, &high, 0);
    return used;
}

// 150 items with a page of recognised text each in `dir`, all read back by one search: the
// store's page cache is then well filled. Returns its size.
inline int fill_page_cache(const HistoryStore& store, const fs::path& dir) {
    const std::string text(2000, 'w');
    for (int i = 0; i < 150; ++i) {
        const int64_t id = record(store, write_image(dir / ("shot" + std::to_string(i) + ".png"), 2, 2));
        EXPECT_TRUE(store.set_ocr_text(id, text + std::to_string(i)).ok());
    }
    HistoryQuery all;
    all.limit = 1000;
    auto found = store.search(all);
    EXPECT_TRUE(found.ok() && found->size() == 150u);
    return cache_used(store);
}

// A second connection to the store's index, for looking at what the store wrote.
inline sql::Db raw_index(const fs::path& root) {
    auto db = sql::Db::open((root / ".quillmark" / "index.sqlite").string());
    EXPECT_TRUE(db.ok());
    return std::move(*db);
}

inline int64_t query_int(sql::Db& db, const std::string& sql) {
    auto st = db.prepare(sql);
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().to_string());
    auto row = st->step();
    EXPECT_TRUE(row.ok() && *row);
    return st->get_int(0).value_or(-1);
}

inline std::string query_text(sql::Db& db, const std::string& sql) {
    auto st = db.prepare(sql);
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().to_string());
    auto row = st->step();
    EXPECT_TRUE(row.ok() && *row);
    return st->get_text(0).value_or("");
}

inline std::vector<int64_t> ids(const std::vector<HistoryItem>& items) {
    std::vector<int64_t> out;
    for (const auto& i : items) out.push_back(i.id);
    return out;
}

}  // namespace qm::history::test
