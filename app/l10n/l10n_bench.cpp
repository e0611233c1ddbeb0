// Cost of one text lookup, as the windows pay it for every label on every frame.
#include <benchmark/benchmark.h>

#include "app/l10n/l10n.hpp"

namespace {

using qm::l10n::Language;

// "overlay.px_suffix" has an English text only, so the Spanish run also times the fallback to
// English.
constexpr std::string_view keys[] = {"shell.tray.quit", "overlay.tool.arrow", "settings.nav.hotkeys",
                                     "history.date.today", "overlay.keys.k.shift_drag_outside",
                                     "settings.capture.after_region.instant", "overlay.px_suffix", "shell.nope"};

void lookup(benchmark::State& state, Language lang) {
    for (auto _ : state) {
        for (auto key : keys) benchmark::DoNotOptimize(qm::l10n::tr_in(lang, key));
    }
    // Counts single lookups, so the reported rate is per key and not per pass over the table.
    state.SetItemsProcessed(state.iterations() * std::size(keys));
}

void BM_TrEnglish(benchmark::State& s) { lookup(s, Language::english); }
void BM_TrSpanish(benchmark::State& s) { lookup(s, Language::spanish); }
// Pseudo texts are built on first use and kept, so later passes time finding a stored text.
void BM_TrPseudo(benchmark::State& s) { lookup(s, Language::pseudo); }
BENCHMARK(BM_TrEnglish);
BENCHMARK(BM_TrSpanish);
BENCHMARK(BM_TrPseudo);

}  // namespace
