// The read operations beyond a single look-up: the filtered, paged search with its full-text
// clause, the source-application facets, the totals and the OCR backlog.
#include <fmt/format.h>
#include <unicode/uchar.h>

#include <variant>

#include "core/naming/utf8.hpp"
#include "history/store.hpp"
#include "history/store_internal.hpp"

namespace qm::history {

namespace {

// Letters of every script count, and the three number categories add digits such as ٣ and
// fractions such as ½. An underscore or hyphen is in neither group, so "Q3-Budget_final" breaks
// into three terms.
bool is_alphanumeric(char32_t c) {
    if (u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC)) return true;
    const int8_t type = u_charType(UChar32(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

using Param = std::variant<int64_t, std::string>;

// SQLite numbers parameters from 1, so element i goes to index i + 1. The vector must follow the
// order of the question marks in the SQL.
Status bind_all(sql::Stmt& st, const std::vector<Param>& params) {
    for (std::size_t i = 0; i < params.size(); ++i) {
        const int index = int(i) + 1;
        if (const auto* n = std::get_if<int64_t>(&params[i]))
            QM_TRY(st.bind(index, *n));
        else
            QM_TRY(st.bind(index, std::string_view(std::get<std::string>(params[i]))));
    }
    return ok();
}

// Reads every row of ITEM_COLUMNS and keeps the items whose files belong to the library.
Result<std::vector<HistoryItem>> read_items(const HistoryStore& store, sql::Stmt& st) {
    std::vector<HistoryItem> out;
    store::OffsetCache offsets;
    while (QM_TRY(st.step())) {
        // A row that cannot be converted is logged and passed over, while a failure of step itself
        // ends the whole read with an error.
        auto item = store::item_from_row(st, &offsets);
        if (item)
            out.push_back(std::move(*item));
        else
            log_skipped_row("search", item.error());
    }
    // This runs after SQL has applied LIMIT and OFFSET, so a page can hold fewer items than its
    // limit.
    std::erase_if(out, [&](const HistoryItem& item) { return !store.is_library_file(item.path); });
    return out;
}

}  // namespace

namespace store {

std::vector<std::string_view> fts_terms(std::string_view text) {
    return utf8::split_pieces(text, [](char32_t c) { return !is_alphanumeric(c); });
}

// The full-text expression of the terms: each quoted, the last one a prefix. Terms hold only
// letters and digits, so the quotes alone keep every term a plain phrase.
std::string fts_expression(const std::vector<std::string_view>& terms) {
    std::string out;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (i) out += ' ';
        out += '"';
        out += terms[i];
        out += '"';
    }
    // The star follows the last closing quote, which makes that term a prefix. An empty list would
    // leave a bare star, so search_statement tests for terms first.
    out += '*';
    return out;
}

}  // namespace store

namespace store {

SearchStatement search_statement(const HistoryQuery& query) {
    SearchStatement out;
    std::string& sql = out.sql;
    // Binding goes by position, so each clause that adds a question mark must append its value at
    // the same point.
    auto& params = out.params;
    // The constant condition lets every filter start with AND, whichever of them comes first.
    sql = fmt::format("SELECT {} FROM items WHERE 1=1", ITEM_COLUMNS);
    if (query.text) {
        const auto terms = fts_terms(*query.text);
        if (!terms.empty()) {
            sql += " AND id IN (SELECT rowid FROM items_fts WHERE items_fts MATCH ?)";
            params.emplace_back(fts_expression(terms));
        }
    }
    if (query.app) {
        // NOCASE folds ASCII letters only. An app that is set but empty selects the rows with no
        // application; an unset one adds no filter.
        sql += " AND app = ? COLLATE NOCASE";
        params.emplace_back(*query.app);
    }
    if (query.kind) {
        sql += " AND kind = ?";
        params.emplace_back(int64_t(*query.kind));
    }
    if (query.starred_only) sql += " AND starred = 1";
    if (query.since) {
        sql += " AND created >= ?";
        params.emplace_back(query.since->unix_millis());
    }
    // The id settles equal times, so the order is total and consecutive pages neither repeat nor
    // lose rows of an unchanged index.
    sql += " ORDER BY created DESC, id DESC";
    if (query.limit != 0) {
        sql += " LIMIT ? OFFSET ?";
        params.emplace_back(int64_t(query.limit));
        params.emplace_back(int64_t(query.offset));
    } else if (query.offset != 0) {
        // SQLite takes OFFSET only after a LIMIT, and a negative limit means no bound: limit 0
        // with offset 40 gives LIMIT -1 OFFSET 40.
        sql += " LIMIT -1 OFFSET ?";
        params.emplace_back(int64_t(query.offset));
    }
    return out;
}

}  // namespace store

Result<std::vector<HistoryItem>> HistoryStore::search(const HistoryQuery& query) const {
    const auto [sql, params] = store::search_statement(query);
    // Declared before the statement, so the statement is destroyed first and the lock is held
    // until the rows have been read.
    auto db = lock();
    auto st = QM_TRY(db->prepare(sql));
    QM_TRY(bind_all(st, params));
    return read_items(*this, st);
}

Result<std::vector<AppFacet>> HistoryStore::app_facets() const {
    auto db = lock();
    // Spellings that differ only in ASCII case form one group, and SQLite picks the row whose
    // spelling is shown. Equal counts are ordered by name.
    auto st = QM_TRY(db->prepare(
        "SELECT app, COUNT(*) AS n FROM items WHERE app <> '' GROUP BY app COLLATE NOCASE "
        "ORDER BY n DESC, app COLLATE NOCASE ASC"));
    std::vector<AppFacet> out;
    while (QM_TRY(st.step())) {
        auto app = st.get_text(0);
        if (!app) {
            log_skipped_row("app facets", app.error());
            continue;
        }
        AppFacet facet;
        facet.app = std::move(*app);
        facet.count = QM_TRY(st.get_int(1));
        out.push_back(std::move(facet));
    }
    return out;
}

Result<HistoryStats> HistoryStore::stats() const {
    auto db = lock();
    // SUM over no rows is NULL, which COALESCE turns into 0. The casts keep the sums integers: a
    // text value such as 'lots' adds 0 instead of making the sum a REAL, which get_int would
    // refuse.
    auto st = QM_TRY(db->prepare(
        "SELECT COUNT(*), COALESCE(SUM(CAST(starred AS INTEGER)),0), COALESCE(SUM(kind IN (1,2)),0), "
        "COALESCE(SUM(CAST(bytes AS INTEGER)),0) FROM items"));
    HistoryStats stats;
    if (!QM_TRY(st.step())) return stats;
    // One value at a time: a return from the middle of a braced initialiser would leave the
    // members built so far undestroyed.
    stats.total = QM_TRY(st.get_int(0));
    stats.starred = QM_TRY(st.get_int(1));
    stats.recordings = QM_TRY(st.get_int(2));
    stats.bytes = QM_TRY(st.get_int(3));
    return stats;
}

// A NULL ocr_text marks an image still to be read; an empty string counts as done. A limit of 0
// becomes -1, which SQLite takes as no bound.
Result<std::vector<HistoryItem>> HistoryStore::pending_ocr(uint64_t limit) const {
    auto db = lock();
    auto st = QM_TRY(db->prepare(fmt::format(
        "SELECT {} FROM items WHERE kind = 0 AND ocr_text IS NULL ORDER BY created DESC, id DESC LIMIT ?1",
        ITEM_COLUMNS)));
    QM_TRY(st.bind(1, limit == 0 ? int64_t(-1) : int64_t(limit)));
    return read_items(*this, st);
}

}  // namespace qm::history
