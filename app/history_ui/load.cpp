// Loading the list: the window's filters as store queries, the totals and the source apps.
#include <algorithm>
#include <ctime>

#include "app/errors/errors.hpp"
#include "app/history_ui/history_ui.hpp"
#include "app/l10n/l10n.hpp"
#include "core/base/log.hpp"
#include "core/naming/utf8.hpp"

namespace qm::history_ui {
namespace {
using namespace std::chrono;

// The instant of a local date at 00:00:00 with one guess of the DST flag, when mktime lands on
// exactly that wall-clock time.
std::optional<std::time_t> midnight_with(const year_month_day& date, int isdst) {
    std::tm tm{};
    tm.tm_year = int(date.year()) - 1900;
    tm.tm_mon = int(unsigned(date.month())) - 1;
    tm.tm_mday = int(unsigned(date.day()));
    tm.tm_isdst = isdst;
    const std::time_t t = std::mktime(&tm);
    if (t == std::time_t(-1)) return std::nullopt;
    const sys_seconds at{seconds{t}};
    const auto wall = at + naming::local_offset_at(at);
    if (wall != sys_days(date)) return std::nullopt;
    return t;
}

}  // namespace

std::optional<naming::LocalDateTime> local_midnight(const naming::LocalDateTime& now) {
    std::optional<std::time_t> best;
    for (int isdst : {0, 1}) {
        if (auto t = midnight_with(now.date, isdst); t && (!best || *t < *best)) best = t;
    }
    if (!best) return std::nullopt;
    const sys_seconds at{seconds{*best}};
    return naming::LocalDateTime::from_sys_time(at, naming::local_offset_at(at));
}

std::optional<naming::LocalDateTime> since_for(DateFilter filter, const naming::LocalDateTime& now) {
    auto back = [&](int64_t secs) {
        naming::LocalDateTime out = now;
        const auto ns = now.unix_nanos().value_or(0) - secs * 1'000'000'000;
        return naming::LocalDateTime::from_sys_time(sys_time<nanoseconds>(nanoseconds(ns)), now.offset);
    };
    switch (filter) {
        case DateFilter::Any: return std::nullopt;
        case DateFilter::Today: return local_midnight(now);
        case DateFilter::Week: return back(7 * 86400);
        case DateFilter::Month: return back(30 * 86400);
        case DateFilter::Year: return back(365 * 86400);
    }
    return std::nullopt;
}

std::string load_error_text(const Error& error) {
    const std::string fix(l10n::tr("history.error.load_fix"));
    log::warn("quillmark::errors", "history query: {}", error.to_string());
    const std::string why = errors::describe(errors::classify(error), fix, {});
    return l10n::fill_placeholders(l10n::tr("history.error.load"), {{"why", why}});
}

void load(HistoryWindow& w, const std::shared_ptr<HistoryStore>& store, const naming::LocalDateTime& now) {
    w.reload = false;
    w.reload_at.reset();
    ++w.loads;
    if (!store) return;
    history::HistoryQuery q;
    const std::string_view text = utf8::trim(w.search_text);
    if (!text.empty()) q.text = std::string(text);
    if (w.nav.kind == HistoryNav::Kind::App) q.app = w.nav.app;
    q.starred_only = w.nav.kind == HistoryNav::Kind::Starred;
    q.since = since_for(w.date_filter, now);
    q.limit = w.limit;
    q.offset = 0;

    if (w.nav.kind == HistoryNav::Kind::Recordings) {
        std::vector<HistoryItem> all;
        for (ItemKind kind : {ItemKind::Video, ItemKind::Gif}) {
            q.kind = kind;
            auto found = store->search(q);
            if (!found.ok()) {
                w.load_error = load_error_text(found.error());
                return;  // totals, facets and the selection stay as they were
            }
            auto part = std::move(found).value();
            all.insert(all.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
        }
        if (all.size() > 1) {
            std::stable_sort(all.begin(), all.end(), [](const HistoryItem& a, const HistoryItem& b) {
                return a.created.unix_nanos().value_or(0) > b.created.unix_nanos().value_or(0);
            });
        }
        const bool full = w.limit > 0 && all.size() >= w.limit;
        if (full) all.resize(w.limit);
        w.has_more = full;
        w.items = std::move(all);
        w.load_error.reset();
    } else {
        auto found = store->search(q);
        if (found.ok()) {
            w.items = std::move(found).value();
            w.has_more = w.limit > 0 && w.items.size() >= w.limit;
            w.load_error.reset();
        } else {
            w.load_error = load_error_text(found.error());
        }
    }
    if (auto stats = store->stats(); stats.ok()) w.stats = stats.value();
    if (auto facets = store->app_facets(); facets.ok()) w.facets = std::move(facets).value();
    if (w.selected && std::none_of(w.items.begin(), w.items.end(), [&](const HistoryItem& i) { return i.id == *w.selected; }))
        w.selected.reset();
}

}  // namespace qm::history_ui
