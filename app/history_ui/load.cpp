// Loading the list: the window's filters as store queries, the totals and the source apps.
#include <algorithm>
#include <ctime>

#include "app/errors/errors.hpp"
#include "app/history_ui/history_ui.hpp"
#include "app/l10n/l10n.hpp"
#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "core/naming/utf8.hpp"

namespace qm::history_ui {
namespace {
using namespace std::chrono;

// The instant of a local date at 00:00:00 with one guess of the DST flag, when mktime lands on
// exactly that wall-clock time.
std::optional<std::time_t> midnight_with(const year_month_day& date, int isdst) {
    std::tm tm{};
    // The tm fields count years from 1900 and months from 0, so March 2025 is 125 and 2. The time
    // of day stays zero from the initialisation, which is midnight.
    tm.tm_year = int(date.year()) - 1900;
    tm.tm_mon = int(unsigned(date.month())) - 1;
    tm.tm_mday = int(unsigned(date.day()));
    tm.tm_isdst = isdst;
    const std::time_t t = std::mktime(&tm);
    if (t == std::time_t(-1)) return std::nullopt;
    const sys_seconds at{seconds{t}};
    // A wrong DST guess makes mktime shift the time, for instance to 23:00 on the day before.
    // Converting the instant back to wall-clock time exposes that, and also a midnight that the
    // clock change skipped.
    const auto wall = at + naming::local_offset_at(at);
    if (wall != sys_days(date)) return std::nullopt;
    return t;
}

// Whether two loads ask for the same list (their start times aside).
bool same_filters(const LoadRequest& a, const LoadRequest& b) {
    // The start time is left out because Week, Month and Year count back from now: two requests
    // made a second apart would differ, and a finished result would be thrown away every time.
    return a.text == b.text && a.nav == b.nav && a.date_filter == b.date_filter && a.limit == b.limit;
}

}  // namespace

// Tries standard and daylight time and keeps the earlier instant. If clocks go back over midnight,
// 00:00 comes twice, and the first one covers the whole day. Returns nullopt when neither guess
// lands on midnight.
std::optional<naming::LocalDateTime> local_midnight(const naming::LocalDateTime& now) {
    std::optional<std::time_t> best;
    for (int isdst : {0, 1}) {
        if (auto t = midnight_with(now.date, isdst); t && (!best || *t < *best)) best = t;
    }
    if (!best) return std::nullopt;
    // The offset is looked up at midnight itself, since on a day with a clock change it can differ
    // from the offset of now.
    const sys_seconds at{seconds{*best}};
    return naming::LocalDateTime::from_sys_time(at, naming::local_offset_at(at));
}

// Today starts at the calendar day's midnight, while the other ranges are rolling spans that end
// now: Week is 604800 seconds back, whatever the weekday. A nullopt means no start limit.
std::optional<naming::LocalDateTime> since_for(DateFilter filter, const naming::LocalDateTime& now) {
    auto back = [&](int64_t secs) {
        // The product is worked out in 64 bits; a year is about 3.15e16 nanoseconds, well within
        // range. A time that has no nanosecond value counts as 0.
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

// The full error goes to the log, while the returned text holds only the description of its class
// and the suggested remedy.
std::string load_error_text(const Error& error) {
    const std::string fix(l10n::tr("history.error.load_fix"));
    log::warn("quillmark::errors", "history query: {}", error.to_string());
    const std::string why = errors::describe(errors::classify(error), fix, {});
    return l10n::fill_placeholders(l10n::tr("history.error.load"), {{"why", why}});
}

LoadRequest load_request(const HistoryWindow& w, const naming::LocalDateTime& now) {
    LoadRequest r;
    // Trimming makes a search of blanks mean no search, and keeps an added trailing space from
    // looking like a changed filter in same_filters.
    r.text = std::string(utf8::trim(w.search_text));
    r.nav = w.nav;
    r.date_filter = w.date_filter;
    r.limit = w.limit;
    r.since = since_for(w.date_filter, now);
    return r;
}

// Works only from its arguments and never touches the window, so it can run on a worker thread or
// directly.
LoadResult run_load(const HistoryStore& store, const LoadRequest& request) {
    LoadResult out;
    history::HistoryQuery q;
    if (!request.text.empty()) q.text = request.text;
    if (request.nav.kind == HistoryNav::Kind::App) q.app = request.nav.app;
    q.starred_only = request.nav.kind == HistoryNav::Kind::Starred;
    q.since = request.since;
    q.limit = request.limit;
    q.offset = 0;

    if (request.nav.kind == HistoryNav::Kind::Recordings) {
        std::vector<HistoryItem> all;
        // A query holds one kind, so videos and GIFs are searched separately. Each search gets the
        // full limit, because the newest items might all be of one kind.
        for (ItemKind kind : {ItemKind::Video, ItemKind::Gif}) {
            q.kind = kind;
            auto found = store.search(q);
            if (!found.ok()) {
                out.error = found.error();
                // The half already found is dropped, and the flag tells apply_load to leave the
                // totals, apps and selection alone too.
                out.keep_rest = true;
                return out;
            }
            auto part = std::move(found).value();
            all.insert(all.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
        }
        if (all.size() > 1) {
            // Newest first. Equal times keep videos before GIFs, as they were appended, and items
            // without a usable time sort as 0.
            std::stable_sort(all.begin(), all.end(), [](const HistoryItem& a, const HistoryItem& b) {
                return a.created.unix_nanos().value_or(0) > b.created.unix_nanos().value_or(0);
            });
        }
        // With a limit of 50, 30 videos and 25 GIFs make 55, which is cut to 50 with more to come.
        // Exactly 50 also reports more, as the count alone cannot tell. A limit of 0 cuts nothing
        // here.
        const bool full = request.limit > 0 && all.size() >= request.limit;
        if (full) all.resize(request.limit);
        out.has_more = full;
        out.items = std::move(all);
    } else {
        auto found = store.search(q);
        if (found.ok()) {
            out.items = std::move(found).value();
            out.has_more = request.limit > 0 && out.items.size() >= request.limit;
        } else {
            // Unlike the recordings branch, this one goes on to fetch the totals and apps.
            out.error = found.error();
        }
    }
    // A failure here is not reported: the field stays unset and apply_load keeps the values the
    // window already has.
    if (auto stats = store.stats(); stats.ok()) out.stats = stats.value();
    if (auto facets = store.app_facets(); facets.ok()) out.facets = std::move(facets).value();
    return out;
}

// A failed load counts in loads as well, but leaves the items as they were, so the old list stays
// beside the error text.
void apply_load(HistoryWindow& w, LoadResult result) {
    ++w.loads;
    if (result.error) {
        w.load_error = load_error_text(*result.error);
        if (result.keep_rest) return;
    } else {
        w.items = std::move(result.items);
        w.has_more = result.has_more;
        w.load_error.reset();
    }
    if (result.stats) w.stats = *result.stats;
    if (result.facets) w.facets = std::move(*result.facets);
    // Checked against the items now in the window, so the selection never names an item that is no
    // longer listed.
    if (w.selected && std::none_of(w.items.begin(), w.items.end(), [&](const HistoryItem& i) { return i.id == *w.selected; }))
        w.selected.reset();
}

// Loads on the calling thread and clears both reload marks first. Without a store it still counts
// a load but changes nothing in the list.
void load(HistoryWindow& w, const std::shared_ptr<HistoryStore>& store, const naming::LocalDateTime& now) {
    w.reload = false;
    w.reload_at.reset();
    if (!store) {
        ++w.loads;
        return;
    }
    apply_load(w, run_load(*store, load_request(w, now)));
}

// Meant to be called repeatedly: each call first collects a finished result, then starts a new
// load if one is wanted. At most one load is in flight.
void load_receive_and_start(HistoryWindow& w, gui::Context& ctx, const std::shared_ptr<HistoryStore>& store,
                            const naming::LocalDateTime& now) {
    if (w.loading) {
        std::optional<LoadResult> result;
        {
            // The worker writes the same slot, so the lock covers just the move, and the result is
            // applied after it is released.
            std::lock_guard<std::mutex> lock(w.loading->slot->mu);
            result = std::move(w.loading->slot->result);
        }
        if (result) {
            // Moved out before the reset, because the comparison below still needs the request,
            // store and edit count that the load started with.
            const LoadInFlight done = std::move(*w.loading);
            w.loading.reset();
            // A result from before a change of filters, library or list would show the list as it
            // was: the reload that change asked for (at once, or later for a mirrored action)
            // replaces it.
            if (done.store == store.get() && done.edits == w.edits && same_filters(done.request, load_request(w, now)))
                apply_load(w, std::move(*result));
            else if (!w.reload_at)
                w.reload = true;
        }
    }
    // While a load is running the reload mark stays set, so the new load starts on a later call.
    if (!w.reload || w.loading) return;
    if (!store) {
        load(w, store, now);
        return;
    }
    w.reload = false;
    w.reload_at.reset();
    // The raw store pointer and the edit count only serve to recognise a result that has become
    // outdated.
    LoadInFlight job{std::make_shared<LoadSlot>(), load_request(w, now), store.get(), w.edits};
    // The worker holds its own shares of the slot and the store and a copy of the request, so
    // these outlive a change in the window. The window itself is not captured.
    auto body = [slot = job.slot, request = job.request, store, repaint = ctx.repaint_handle()] {
        LoadResult result = run_load(*store, request);
        {
            std::lock_guard<std::mutex> lock(slot->mu);
            slot->result = std::move(result);
        }
        // Asked for after the result is in the slot, so the frame it wakes can find it.
        if (repaint) repaint->request_now(gui::RepaintCause::here("history loaded"));
    };
    // The window's own start_thread is used when set. If no thread starts, the same request is run
    // here and applied at once, so the load is not lost.
    const bool started = w.start_thread ? w.start_thread("history-load", body) : qm::spawn_worker("history-load", body);
    if (started) w.loading = std::move(job);
    else apply_load(w, run_load(*store, job.request));
}

}  // namespace qm::history_ui
