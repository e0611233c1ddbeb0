// qmtool history DIR ...: the history store of the folder DIR, opened (created or repaired when
// needed) for each command.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/naming/utf8.hpp"
#include "history/store.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace {

using qm::history::HistoryStore;
namespace fs = std::filesystem;

// Each call of the program runs a single operation on a history store and then exits. run_history
// finds the sub-command in kSubs, opens the store of the given folder and passes it to the handler
// with the remaining arguments. The handlers check their arguments, make the store calls and print
// plain lines to stdout for scripts to read. Store errors go through fail to stderr with exit code
// 1, while wrong arguments end in usage_error.
constexpr const char* kUsage =
    "usage: qmtool history DIR record FILE [--app A] [--title T] [--mode M]\n"
    "       qmtool history DIR search [TEXT] [--app A] [--kind image|video|gif] [--starred] [--since UNIX]"
    " [--limit N] [--offset N]\n"
    "       qmtool history DIR star ID on|off\n"
    "       qmtool history DIR ocr ID TEXT\n"
    "       qmtool history DIR delete ID\n"
    "       qmtool history DIR thumb ID [--edge N]\n"
    "       qmtool history DIR rescan\n"
    "       qmtool history DIR retention --keep-days N --max-gb G [--preview]\n"
    "       qmtool history DIR stats";

// True only when the whole text is a number that fits Int: "", " 5", "12x" and values out of range
// are refused, as is "-1" for an unsigned type. out may have been written even when the result is
// false, as with "12x", so callers give up at once on false.
template <class Int>
bool parse_int(std::string_view s, Int& out) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Returns the exit code, so a handler can report and leave in one statement.
int fail(const qm::Error& e) {
    std::fprintf(stderr, "qmtool: history: %s\n", e.to_string().c_str());
    return 1;
}

void print_line(const std::string& s) { std::printf("%s\n", s.c_str()); }

int record(const HistoryStore& store, qmtool::ArgList& a) {
    qm::history::NewHistoryItem item;
    a.option("--app", item.app);
    a.option("--title", item.window_title);
    a.option("--mode", item.mode);
    // The options went straight into item above, so one that was not given leaves that field at
    // its default.
    if (a.missing_value || a.positional().size() != 1) return qmtool::usage_error(kUsage);
    item.path = a.positional()[0];
    // item is moved from here and must not be read afterwards.
    auto id = store.record_saved(std::move(item));
    if (!id) return fail(id.error());
    print_line(fmt::format("{}", *id));
    return 0;
}

int search(const HistoryStore& store, qmtool::ArgList& a) {
    qm::history::HistoryQuery q;
    std::string app, kind, since, limit, offset;
    if (a.option("--app", app)) q.app = app;
    q.starred_only = a.flag("--starred");
    // The option texts are collected first and missing_value is tested once after them, before any
    // of the numbers is parsed.
    const bool has_kind = a.option("--kind", kind), has_since = a.option("--since", since);
    const bool has_limit = a.option("--limit", limit), has_offset = a.option("--offset", offset);
    if (a.missing_value || a.positional().size() > 1) return qmtool::usage_error(kUsage);
    if (!a.positional().empty()) q.text = a.positional()[0];
    if (has_kind) {
        if (kind == "image") q.kind = qm::history::ItemKind::Image;
        else if (kind == "video") q.kind = qm::history::ItemKind::Video;
        else if (kind == "gif") q.kind = qm::history::ItemKind::Gif;
        else return qmtool::usage_error("--kind takes image, video or gif");
    }
    if (has_since) {
        int64_t secs;
        if (!parse_int(since, secs)) return qmtool::usage_error("--since takes Unix seconds");
        // Times are kept to the nanosecond, which holds the years 1678 to 2261.
        constexpr int64_t kLimit = INT64_MAX / 1'000'000'000;
        // kLimit is 9223372036. That many seconds times 1000000000 still fits in int64_t, but
        // 9223372037 would not, so the check has to come before the conversion to nanoseconds
        // below.
        if (secs < -kLimit || secs > kLimit)
            return qmtool::usage_error("--since takes Unix seconds between -9223372036 and 9223372036");
        const auto t = std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds(secs));
        q.since = qm::naming::LocalDateTime::from_sys_time(t, std::chrono::seconds(0));
    }
    // Only an option that was given is parsed; otherwise the query keeps its own default.
    if ((has_limit && !parse_int(limit, q.limit)) || (has_offset && !parse_int(offset, q.offset)))
        return qmtool::usage_error("--limit and --offset take whole numbers");
    auto items = store.search(q);
    if (!items) return fail(items.error());
    // One line per item, with the id and the path separated by a tab. No matches print nothing and
    // still exit with 0.
    for (const auto& item : *items) print_line(fmt::format("{}\t{}", item.id, qm::utf8::display(item.path)));
    return 0;
}

// Returns 0 once id is filled in, otherwise usage_error's code for the caller to pass on. count
// includes the id itself and must be at least 1, since pos[0] is read: for "star 7 on" it is 2 and
// id becomes 7.
int with_id(const std::vector<std::string>& pos, std::size_t count, int64_t& id) {
    if (pos.size() != count || !parse_int(pos[0], id)) return qmtool::usage_error(kUsage);
    return 0;
}

int star(const HistoryStore& store, qmtool::ArgList& a) {
    int64_t id;
    if (int rc = with_id(a.positional(), 2, id)) return rc;
    const std::string& on = a.positional()[1];
    // Only the two exact words are accepted. Without this check "On" or a typing mistake would
    // compare unequal to "on" below and clear the star.
    if (on != "on" && on != "off") return qmtool::usage_error("star takes on or off");
    if (auto s = store.set_starred(id, on == "on"); !s) return fail(s.error());
    return 0;
}

int ocr(const HistoryStore& store, qmtool::ArgList& a) {
    int64_t id;
    if (int rc = with_id(a.positional(), 2, id)) return rc;
    if (auto s = store.set_ocr_text(id, a.positional()[1]); !s) return fail(s.error());
    return 0;
}

int remove(const HistoryStore& store, qmtool::ArgList& a) {
    int64_t id;
    if (int rc = with_id(a.positional(), 1, id)) return rc;
    if (auto s = store.delete_(id); !s) return fail(s.error());
    // Reached only when the deletion succeeded.
    store.checkpoint();
    return 0;
}

int thumb(const HistoryStore& store, qmtool::ArgList& a) {
    std::string edge_text;
    uint32_t edge = 512;
    const bool has_edge = a.option("--edge", edge_text);
    // Without --edge the edge stays at 512.
    if (a.missing_value || (has_edge && !parse_int(edge_text, edge))) return qmtool::usage_error(kUsage);
    int64_t id;
    if (int rc = with_id(a.positional(), 1, id)) return rc;
    auto path = store.ensure_thumbnail(id, edge);
    if (!path) return fail(path.error());
    // There are two levels of result: the call can fail, or it can succeed with an empty path when
    // the item has no thumbnail. Both exit with 1, but the messages differ. Past this point both
    // dereferences are valid.
    if (!*path) {
        std::fprintf(stderr, "qmtool: history: item %lld has no thumbnail\n", static_cast<long long>(id));
        return 1;
    }
    print_line(qm::utf8::display(**path));
    return 0;
}

int rescan(const HistoryStore& store, qmtool::ArgList& a) {
    if (!a.positional().empty()) return qmtool::usage_error(kUsage);
    auto counts = store.rescan();
    if (!counts) return fail(counts.error());
    // The pair holds the added count first and the removed count second.
    print_line(fmt::format("added {}", counts->first));
    print_line(fmt::format("removed {}", counts->second));
    return 0;
}

int retention(const HistoryStore& store, qmtool::ArgList& a) {
    std::string days_text, gb_text;
    const bool preview = a.flag("--preview");
    uint32_t days = 0;
    double gb = 0;
    // Both limits are required, with --preview as well. days is unsigned, so parse_int refuses a
    // negative number.
    if (!a.option("--keep-days", days_text) || !a.option("--max-gb", gb_text) || a.missing_value ||
        !a.positional().empty() || !parse_int(days_text, days))
        return qmtool::usage_error(kUsage);
    // NaN has to be refused here because it would pass through std::max and the comparison below
    // and reach the integer cast, where the result is undefined. Infinity is let through and
    // becomes the largest cap.
    const auto r = std::from_chars(gb_text.data(), gb_text.data() + gb_text.size(), gb);
    if (r.ec != std::errc() || r.ptr != gb_text.data() + gb_text.size() || std::isnan(gb))
        return qmtool::usage_error("--max-gb takes a number");
    // The settings count the size cap in units of 1024^3 bytes; negative means no cap.
    const double bytes = std::max(gb, 0.0) * 1024.0 * 1024.0 * 1024.0;
    // For example, 1.5 gives 1610612736 bytes, and -1 was raised to 0 above. The literal rounds to
    // 2^64 as a double; converting a value that large to uint64_t is undefined, so it is replaced
    // by the maximum.
    const uint64_t cap = bytes >= 18446744073709551615.0 ? std::numeric_limits<uint64_t>::max() : uint64_t(bytes);
    // The preview returns before apply_retention is reached, using the same days and cap as the
    // real run would.
    if (preview) {
        auto p = store.retention_preview(days, cap);
        if (!p) return fail(p.error());
        print_line(fmt::format("count {}", p->count));
        print_line(fmt::format("bytes {}", p->bytes));
        return 0;
    }
    auto removed = store.apply_retention(days, cap);
    if (!removed) return fail(removed.error());
    print_line(fmt::format("removed {}", *removed));
    return 0;
}

int stats(const HistoryStore& store, qmtool::ArgList& a) {
    if (!a.positional().empty()) return qmtool::usage_error(kUsage);
    auto s = store.stats();
    if (!s) return fail(s.error());
    print_line(fmt::format("total {}", s->total));
    print_line(fmt::format("starred {}", s->starred));
    print_line(fmt::format("recordings {}", s->recordings));
    print_line(fmt::format("bytes {}", s->bytes));
    // A second query, made after the totals have been printed. If it fails, those lines are
    // already on stdout although the exit code is 1.
    auto facets = store.app_facets();
    if (!facets) return fail(facets.error());
    for (const auto& f : *facets) print_line(fmt::format("app\t{}\t{}", f.count, f.app));
    return 0;
}

// One table row. The handlers share this signature so that run_history can call them without
// knowing which one it has.
struct Sub {
    std::string_view name;
    int (*run)(const HistoryStore&, qmtool::ArgList&);
};
// A new sub-command needs a row here and its line in kUsage. "delete" maps to remove because
// delete is a C++ keyword.
constexpr Sub kSubs[] = {
    {"record", record}, {"search", search},   {"star", star},         {"ocr", ocr},     {"delete", remove},
    {"thumb", thumb},   {"rescan", rescan},   {"retention", retention}, {"stats", stats},
};

int run_history(qmtool::Args args) {
    if (args.size() < 2) return qmtool::usage_error(kUsage);
    for (const Sub& s : kSubs) {
        if (args[1] != s.name) continue;
        qmtool::ArgList rest(args.subspan(2));
        // Opened only after the name has matched, so a mistyped sub-command doesn't create or
        // repair a store. The handler checks its own arguments after this point.
        auto store = HistoryStore::open(fs::path(args[0]));
        if (!store) return fail(store.error());
        // The first star unwraps the result and the second the pointer in it. store is a local, so
        // it stays alive while the handler uses the reference.
        return s.run(**store, rest);
    }
    return qmtool::usage_error(kUsage);
}

qmtool::Command cmd{"history",
                    "history DIR record FILE [--app A] [--title T] [--mode M]   index a saved file; print its id\n"
                    "history DIR search [TEXT] [--app A] [--kind K] [--starred] [--since UNIX] [--limit N] [--offset N]\n"
                    "history DIR star ID on|off | ocr ID TEXT | delete ID | thumb ID [--edge N]\n"
                    "history DIR rescan | retention --keep-days N --max-gb G [--preview] | stats",
                    run_history};

}  // namespace
