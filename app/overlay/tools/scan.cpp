// Code scanning: barcodes and QR codes, and with a recognition engine the text and a table
// guess, read on "scan-codes"; the scan panel's copy operations.
#include "app/l10n/l10n.hpp"
#include "app/overlay/tools/tools.hpp"
#include "core/base/log.hpp"
#include "platform/ocr/ocr.hpp"

namespace qm::overlay::scan {

namespace {

constexpr std::string_view kLog = "quillmark::overlay::scan";

// For "\n  a b\n\n" the first kept index is 3 and the last is 5, so 5 - 3 + 1 = 3 characters
// remain: "a b". Blank-only input returns early, so the second search always finds something.
std::string trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(" \t\n\r\f\v") - first + 1));
}

}  // namespace

// Runs on the worker thread and touches nothing but its arguments. Without a backend `text` stays
// unset, which differs from the empty string that a failed or fruitless recognition gives.
ScanReport worker(const Rgba& image, OcrBackend* backend) {
    ScanReport report;
    report.codes = codes::scan_codes(image);
    if (!backend) return report;
    auto out = backend->recognize(image);
    if (!out) {
        log::warn(kLog, "scan: OCR failed: {}", out.error().to_string());
        report.text = std::string();
        report.ocr_failed = true;
        return report;
    }
    report.table = table::detect_table(tools::ocr_lines(*out));
    report.text = trimmed(out->text);
    return report;
}

// Kinds 0, 1 and 2 copy a code, the text or the table as tab-separated values; 3 closes the panel
// and higher kinds open the language settings. The last two come before the report check, so they
// work while the scan is still running.
void apply_op(Overlay& ov, uint64_t kind, uint64_t index) {
    std::optional<ScanState>& scan = tools::states(ov).scan;
    if (kind == 3) {
        scan.reset();
        return;
    }
    if (kind > 3) {
        tools::open_language_settings(ov);
        return;
    }
    if (!scan || !scan->report) return;
    std::optional<std::string> text;
    if (kind == 0 && index < scan->report->codes.size()) text = scan->report->codes[index].text;
    if (kind == 1 && scan->report->text && !scan->report->text->empty()) text = *scan->report->text;
    if (kind == 2 && scan->report->table) text = table::to_tsv(*scan->report->table);
    if (!text) return;
    const Status copied = ov.ports.copy_text(*text);
    if (!copied) {
        log::warn(kLog, "scan copy: {}", copied.error().to_string());
        ov.show_notice(std::string(l10n::tr("overlay.notice.clipboard_busy")));
        return;
    }
    // Recorded after a successful copy, so a busy clipboard leaves the earlier mark in place. The
    // index has meaning for codes alone and is 0 otherwise.
    scan->copied_kind = kind;
    scan->copied_index = kind == 0 ? index : 0;
    scan->copied_at = ov.ports.now();
}

}  // namespace qm::overlay::scan

namespace qm::overlay {

void Overlay::start_scan() {
    std::optional<ScanState>& scan = tools::states(*this).scan;
    // Works as a toggle: if a scan is open, finished or not, it is closed and no new one starts.
    if (std::exchange(scan, std::nullopt)) return;
    if (uint8_t(mode) < 5 || !region) return;
    commit_text_edit();
    open_panel = kNoPanel;
    tools::states(*this).smart_redact = SmartRedactState{};
    if (beautify_panel_open) close_beautify();
    SharedImage picture = base_image();
    SharedImage marker = composed_base();
    if (!picture || !marker) return;
    auto [tx, rx] = channel<ScanReport>();
    std::shared_ptr<OcrBackend> backend = shell.ocr();
    Ports* host = &ports;
    // The closure shares ownership of the picture and the backend, so both outlive a panel closed
    // early. The report is sent before the repaint request, so the frame this wakes can find it.
    Status started = ports.spawn("scan-codes", [tx = std::move(tx), picture, backend, host]() mutable {
        tx.send(scan::worker(*picture, backend.get()));
        host->repaint();
    });
    if (!started) {
        log::error("quillmark::overlay::scan", "scan thread: {}", started.error().to_string());
        show_notice(std::string(l10n::tr("overlay.scan.start_failed")));
        return;
    }
    // The state is created after the thread has started, so a failed start leaves no panel waiting
    // for an answer. The composed picture is kept to tell later whether the report still belongs
    // to what is shown.
    scan.emplace();
    scan->rx = std::move(rx);
    scan->image = std::move(marker);
}

}  // namespace qm::overlay
