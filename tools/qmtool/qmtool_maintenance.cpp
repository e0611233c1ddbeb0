// qmtool maintenance HISTDIR full|ocr: one history-maintenance pass with Tesseract.
#include <cstdio>

#include "app/workers/maintenance.hpp"
#include "core/config/config.hpp"
#include "history/store.hpp"
#include "platform/ocr/ocr.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace {

using namespace qm;

constexpr const char* kUsage = "maintenance HISTDIR full|ocr   one maintenance pass; history-changed lines, then stored N";

int run_maintenance(qmtool::Args args) {
    if (args.size() != 2 || (args[1] != "full" && args[1] != "ocr")) return qmtool::usage_error(kUsage);
    auto store = history::HistoryStore::open(args[0]);
    if (!store) return qmtool::usage_error("history: " + store.error().to_string());
    workers::MaintenanceState state;
    state.store = *store;
    // A missing engine is reported but doesn't end the command: state.ocr stays unset, the full
    // pass still runs and the OCR pass below is skipped.
    if (auto engine = ocr::TesseractOcr::new_(); engine)
        state.ocr = *engine;
    else
        std::fprintf(stderr, "qmtool: %s\n", engine.error().to_string().c_str());
    // The limits come from a default-constructed Config, so the pass doesn't depend on a user's
    // settings.
    const config::Config defaults;
    state.keep_days = defaults.history.keep_days;
    state.max_bytes = workers::max_bytes_of(defaults.history.max_gb);

    auto pending = [&] {
        auto p = state.store->pending_ocr(UINT32_MAX);
        return p ? p->size() : 0;
    };
    auto [tx, rx] = channel<workers::WorkerMsg>();
    if (args[1] == "full") workers::full_pass(state, tx);
    // Counted after the full pass: a file its rescan added is waiting for its text too.
    const size_t before = pending();
    if (state.ocr) workers::ocr_pass(state, tx);
    workers::WorkerMsg msg;
    // tx is still alive here, so the end of the messages shows as try_recv having no value, not as
    // a closed channel.
    while (rx.try_recv(msg) == RecvStatus::Value)
        if (msg.is<workers::WorkerMsg::HistoryChanged>()) std::printf("history-changed\n");
    const size_t after = pending();
    // With 5 entries waiting before and 2 after, this prints 3. The comparison keeps the unsigned
    // difference from wrapping when more are waiting afterwards.
    std::printf("stored %zu\n", before > after ? before - after : 0);
    return 0;
}

const qmtool::Command cmd{"maintenance", kUsage, run_maintenance};

}  // namespace
