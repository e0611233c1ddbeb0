// Search latency over a store of 100,000 items with recognised text, and the time of a rescan of
// 10,000 files. The stores are kept under QM_HISTORY_BENCH_DIR (default
// /tmp/qm-history-bench) and filled once. bench/history_search.sh runs the same statements
// through the sqlite3 command-line tool for comparison; this binary writes them to
// "queries.sql" in that folder.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>

#include "core/image/codec.hpp"
#include "history/store.hpp"

namespace fs = std::filesystem;
using namespace qm::history;

namespace {

// Also the test for reusing a kept store: changing it makes the next run fill the store again.
constexpr int kItems = 100'000;
constexpr int kRescanFiles = 10'000;

fs::path bench_dir() {
    // A variable that is set but empty counts as unset.
    const char* env = std::getenv("QM_HISTORY_BENCH_DIR");
    return env && *env ? fs::path(env) : fs::path("/tmp/qm-history-bench");
}

// Ends the whole process, so callers go on to use a result without a further check.
void die(const std::string& what) {
    std::fprintf(stderr, "history bench: %s\n", what.c_str());
    std::exit(1);
}

// Pseudo-words: a vocabulary of 5000 made-up words, plus a few real ones at fixed rates.
std::string make_word(std::mt19937& rng) {
    static const char* syll[] = {"ka", "lo", "mi", "ne", "tu", "ra", "sho", "ve", "di", "par", "zen", "qu", "bro", "fi"};
    std::string w;
    // Two to four syllables. The 14 below is the length of the table and has to change with it;
    // the same word can come up twice.
    const int n = 2 + int(rng() % 3);
    for (int i = 0; i < n; ++i) w += syll[rng() % 14];
    return w;
}

// The static is built on the first call and shared by every later one, so the fill happens at most
// once per process. A store on disk is taken as it is when its item count matches, so a fill that
// was cut short is started over.
std::shared_ptr<HistoryStore> search_store() {
    static std::shared_ptr<HistoryStore> store = [] {
        const fs::path root = bench_dir() / "store100k";
        auto opened = HistoryStore::open(root);
        if (!opened) die(opened.error().to_string());
        auto s = *opened;
        if (s->stats()->total == kItems) return s;
        s.reset();
        fs::remove_all(root);
        fs::create_directories(root);
        s = *HistoryStore::open(root);
        // A fixed seed gives the same vocabulary, apps and texts on every fill, so runs on
        // different folders search the same words. Adding or moving a draw changes everything
        // drawn after it.
        std::mt19937 rng(7);
        std::vector<std::string> vocab;
        for (int i = 0; i < 5000; ++i) vocab.push_back(make_word(rng));
        const char* apps[] = {"Firefox", "Code", "Terminal", "Slack", "Files", "Mail", "Paint", "Writer", "Calc", "Zoom"};
        // Items are five minutes apart from a year ago: 100,000 of them span about 347 days, so
        // even the newest lies some 18 days in the past.
        const auto base = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kItems; ++i) {
            const fs::path p = root / fmt::format("Quillmark_{:06}.png", i);
            // Not a real image. That is enough because the size is handed in below, and
            // record_saved reads the header only when a width or height is zero.
            std::ofstream(p, std::ios::binary) << "png";
            // Has to come before record_saved, which takes the creation time from the file's last
            // write.
            fs::last_write_time(p, base + std::chrono::minutes(5) * i);
            NewHistoryItem item{p, apps[rng() % 10], fmt::format("Window {}", rng() % 500), "region", 1920, 1080,
                                ItemKind::Image};
            auto id = s->record_saved(item);
            if (!id) die(id.error().to_string());
            std::string text;
            const int words = 8 + int(rng() % 40);
            for (int w = 0; w < words; ++w) {
                // Rates per thousand words: 0 to 2 give report, 3 and 4 invoice, 5 and 6 total, 7
                // meeting. With 8 to 47 words an item, report comes up roughly 8,000 times in the
                // whole store.
                const unsigned r = rng() % 1000;
                text += r < 3 ? "report" : r < 5 ? "invoice" : r < 7 ? "total" : r < 8 ? "meeting" : vocab[rng() % 5000].c_str();
                text += ' ';
            }
            // Only items 7, 20007, 40007, 60007 and 80007 get this word. The syllables cannot form
            // zebr, so no vocabulary word matches it by chance.
            if (i % 20000 == 7) text += "zebrafish ";
            if (auto st = s->set_ocr_text(*id, text); !st) die(st.error().to_string());
        }
        s->checkpoint();
        std::fprintf(stderr, "history bench: filled %d items in %.1f s\n", kItems,
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        return s;
    }();
    return store;
}

struct NamedQuery {
    const char* name;
    HistoryQuery query;
};

// The position in this list is the argument of BM_Search, so a new entry also needs a wider
// DenseRange. The script for the command-line tool is written from the same list.
std::vector<NamedQuery> queries() {
    auto q = [](std::optional<std::string> text, std::optional<std::string> app, uint64_t limit) {
        HistoryQuery h;
        h.text = std::move(text);
        h.app = std::move(app);
        h.limit = limit;
        return h;
    };
    return {
        {"newest_page", q(std::nullopt, std::nullopt, 100)},
        {"common_word", q("report", std::nullopt, 100)},
        {"two_words", q("invoice total", std::nullopt, 100)},
        {"rare_prefix", q("zebr", std::nullopt, 100)},
        {"word_and_app", q("meeting", "firefox", 100)},
        {"common_word_all", q("report", std::nullopt, 0)},
    };
}

// The statements for the command-line tool, with the same parameters bound by position.
void write_cli_script() {
    std::ofstream out(bench_dir() / "queries.sql");
    for (const auto& nq : queries()) {
        const auto st = store::search_statement(nq.query);
        out << "-- " << nq.name << "\n.parameter clear\n";
        // SQLite numbers its parameters from 1. The clear above keeps a statement from seeing
        // values bound for the one before it.
        for (std::size_t i = 0; i < st.params.size(); ++i) {
            if (const auto* n = std::get_if<int64_t>(&st.params[i]))
                out << ".parameter set ?" << i + 1 << " " << *n << "\n";
            else {
                // An SQL string literal inside one double-quoted argument of the tool, whose
                // reader takes backslash escapes.
                std::string literal = "'";
                // First layer, for SQL: a single quote is doubled. The text it's "x" becomes
                // 'it''s "x"'.
                for (char c : std::get<std::string>(st.params[i])) literal += c == '\'' ? std::string("''") : std::string(1, c);
                literal += "'";
                std::string arg = "\"";
                // Second layer, for the tool's own reader: double quotes and backslashes get a
                // backslash, so the same text ends up as "'it''s \"x\"'".
                for (char c : literal) {
                    if (c == '"' || c == '\\') arg += '\\';
                    arg += c;
                }
                arg += "\"";
                out << ".parameter set ?" << i + 1 << " " << arg << "\n";
            }
        }
        out << st.sql << ";\n";
    }
}

void BM_Search(benchmark::State& state) {
    // Fetched before the loop, so filling the store is never part of a measured search.
    const auto store = search_store();
    const auto all = queries();
    const NamedQuery& nq = all[std::size_t(state.range(0))];
    state.SetLabel(nq.name);
    std::vector<double> us, cpu_us;
    std::size_t rows = 0;
    for (auto _ : state) {
        const auto t = std::chrono::steady_clock::now();
        const std::clock_t c = std::clock();
        auto r = store->search(nq.query);
        cpu_us.push_back(double(std::clock() - c) * 1e6 / CLOCKS_PER_SEC);
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count());
        // Checked after both clocks are read, which keeps it out of the samples collected here.
        if (!r) die(r.error().to_string());
        rows = r->size();
        benchmark::DoNotOptimize(r);
    }
    // Sorts the vector it is given, and p95 relies on that order, so median has to run first on
    // each vector. With 300 samples the median is element 150 and p95 element 285.
    const auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const auto p95 = [](const std::vector<double>& v) { return v[std::min(v.size() - 1, v.size() * 95 / 100)]; };
    state.counters["rows"] = double(rows);
    state.counters["median_us"] = median(us);
    state.counters["p95_us"] = p95(us);
    // CPU time, as the command-line tool's timer reports it (the process's, which this benchmark
    // runs on one thread).
    state.counters["cpu_median_us"] = median(cpu_us);
    state.counters["cpu_p95_us"] = p95(cpu_us);
}
// QM_HISTORY_BENCH_RUNS sets the searches per query (default 300).
const int kRuns = [] {
    const char* env = std::getenv("QM_HISTORY_BENCH_RUNS");
    // atoi gives 0 for text that is not a number, so such a value falls back to 300 as well.
    return env && std::atoi(env) > 0 ? std::atoi(env) : 300;
}();
// Registration happens while statics are initialised, in order of definition, so kRuns has to stay
// above this line.
BENCHMARK(BM_Search)->DenseRange(0, 5)->Iterations(kRuns)->Unit(benchmark::kMicrosecond);

// A folder of 10,000 small PNG files; each iteration indexes it from an empty index.
fs::path rescan_folder() {
    const fs::path root = bench_dir() / "rescan10k";
    // Files are written in ascending order, so the last one stands for a finished folder. Its name
    // follows from kRescanFiles and has to change with it.
    if (fs::exists(root / "Shot_09999.png")) return root;
    fs::create_directories(root);
    // Encoded once; all the files share the same bytes.
    auto png = qm::image::encode(qm::Rgba::new_(64, 40), qm::ImageFormat::Png, 90);
    if (!png) die(png.error().to_string());
    for (int i = 0; i < kRescanFiles; ++i)
        std::ofstream(root / fmt::format("Shot_{:05}.png", i), std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    return root;
}

void BM_RescanNew10k(benchmark::State& state) {
    const fs::path root = rescan_folder();
    for (auto _ : state) {
        state.PauseTiming();
        // Deleting the index and opening a new one are left out of the time. The previous pass's
        // handle went out of scope at the end of the loop body, before this delete.
        fs::remove_all(root / ".quillmark");
        auto store = *HistoryStore::open(root);
        state.ResumeTiming();
        auto counts = store->rescan();
        // A rescan that finds fewer files would look faster than it is, so a wrong count stops the
        // run.
        if (!counts || counts->first != kRescanFiles) die("rescan did not add every file");
    }
}
BENCHMARK(BM_RescanNew10k)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_RescanUnchanged10k(benchmark::State& state) {
    const fs::path root = rescan_folder();
    // The first rescan, outside the loop, fills a new index. The timed ones then have nothing to
    // change, and a count other than zero ends the run.
    fs::remove_all(root / ".quillmark");
    auto store = *HistoryStore::open(root);
    (void)store->rescan();
    for (auto _ : state) {
        auto counts = store->rescan();
        if (!counts || counts->first != 0 || counts->second != 0) die("an unchanged folder changed");
    }
}
BENCHMARK(BM_RescanUnchanged10k)->Iterations(5)->Unit(benchmark::kMillisecond);

// Writes the statements for the command-line comparison before the benchmarks run.
const bool kScriptWritten = [] {
    // An output stream does not create folders, so this comes first. It runs before main,
    // whichever benchmarks are selected.
    fs::create_directories(bench_dir());
    write_cli_script();
    return true;
}();

}  // namespace
