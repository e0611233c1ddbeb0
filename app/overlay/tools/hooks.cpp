// The session's calls into its tools: the frame's intake of the tools' answers, the
// Esc chain and the panels' requests of smart redaction and the scan panel.
#include "app/l10n/l10n.hpp"
#include "app/overlay/tools/tools.hpp"
#include "core/base/log.hpp"
#include "platform/ocr/ocr.hpp"

namespace qm::overlay {

namespace {

void notice(Overlay& ov, std::string_view key) { ov.show_notice(std::string(l10n::tr(key))); }

// Moves smart redaction on by at most one step per call: Reading becomes Found, NoneFound or, on
// failure, Idle, and NoneFound returns to Idle when its time is up.
void take_smart_redact(Overlay& ov, SmartRedactState& st) {
    using K = SmartRedactState::Kind;
    if (st.kind == K::Idle) return;
    // Findings are positions in one particular picture. Once the composed picture is gone or
    // replaced they no longer fit, so the whole state goes, and with it the receiver of a reading
    // still under way.
    if (!ov.composed_cache || ov.composed_cache != st.image) {
        st = SmartRedactState{};
        return;
    }
    if (st.kind == K::Reading) {
        SmartRedactResult msg;
        const RecvStatus got = st.rx.try_recv(msg);
        if (got == RecvStatus::Empty) return;
        // hits stays null both when the worker ended without an answer and when its answer is not
        // a list of findings, so one branch handles both failures.
        auto* hits = got == RecvStatus::Value ? std::get_if<std::vector<sensitive::SensitiveHit>>(&msg) : nullptr;
        if (!hits) {
            st = SmartRedactState{};
            notice(ov, "overlay.redact.read_failed");
        } else if (hits->empty()) {
            // Saved across the reset, because the picture check above would otherwise close the
            // "none found" state on the next call instead of after 2.5 seconds.
            SharedImage image = std::move(st.image);
            st = SmartRedactState{};
            st.kind = K::NoneFound;
            st.deadline = ov.ports.now() + std::chrono::milliseconds(2500);
            st.image = std::move(image);
        } else {
            st.kind = K::Found;
            st.rx = Receiver<SmartRedactResult>{};
            st.hovered.reset();
            // Every finding starts out chosen. chosen runs parallel to hits, so its length is
            // taken before the list is moved away.
            st.chosen.assign(hits->size(), true);
            st.hits = std::move(*hits);
            st.style = smart_redact::parse_style(ov.shell.config().editor.smart_redact_style);
        }
    } else if (st.kind == K::NoneFound && ov.ports.now() >= st.deadline) {
        st = SmartRedactState{};
    }
}

// Once a report has arrived it stays until the picture changes or the panel is closed, and the
// channel is not read again.
void take_scan(Overlay& ov, std::optional<ScanState>& scan) {
    if (!scan) return;
    if (!ov.composed_cache || ov.composed_cache != scan->image) {
        scan.reset();
        return;
    }
    if (scan->report) return;
    ScanReport report;
    // Disconnected means the worker ended without a report. Treating it like Empty would leave the
    // panel waiting for good.
    switch (scan->rx.try_recv(report)) {
        case RecvStatus::Value: scan->report = std::move(report); break;
        case RecvStatus::Empty:
        case RecvStatus::Timeout: break;
        case RecvStatus::Disconnected:
            scan.reset();
            notice(ov, "overlay.scan.read_failed");
            break;
    }
}

// Unlike the other intakes, this one also starts the work, on the first call with the tool active
// and a picture at hand. Leaving the tool returns early but keeps the session, so coming back to
// the same picture reuses its words.
void take_select_text(Overlay& ov, std::optional<SelectTextSession>& session) {
    if (ov.tool != Tool::SelectText || uint8_t(ov.mode) < 5 || !ov.region || ov.text_edit) return;
    SharedImage picture = ov.base_image();
    if (!picture) return;
    // The session is stored before the outcome is known, so a missing backend or a failed start is
    // tried and reported once per picture, not on every frame.
    if (!session || session->image != picture) {
        session.emplace();
        session->image = picture;
        if (std::shared_ptr<OcrBackend> backend = ov.shell.ocr()) {
            auto [tx, rx] = channel<WordsMessage>();
            Ports* host = &ov.ports;
            // The worker holds its own handles to the picture and the backend, so both outlive a
            // replaced session. host is a plain pointer: the ports must still exist when the
            // worker ends. Sending before repaint lets the frame it asks for find the answer.
            Status started = ov.ports.spawn("select-text-ocr", [tx = std::move(tx), picture, backend, host]() mutable {
                tx.send(select_text::ocr_worker(*backend, *picture));
                host->repaint();
            });
            if (started) {
                session->words.kind = WordsState::Kind::Pending;
                session->words.rx = std::move(rx);
            } else {
                log::error("quillmark::overlay::select_text", "select text thread: {}", started.error().to_string());
                notice(ov, "overlay.select_text.failed");
                session->words.kind = WordsState::Kind::Failed;
            }
        } else {
            notice(ov, "overlay.select_text.no_ocr");
            session->words.kind = WordsState::Kind::NoBackend;
        }
    }
    WordsState& words = session->words;
    if (words.kind != WordsState::Kind::Pending) return;
    WordsMessage msg;
    const RecvStatus got = words.rx.try_recv(msg);
    if (got == RecvStatus::Empty) return;
    // Any outcome but Empty is final, so the channel is dropped. An empty word list still counts
    // as Ready, with a notice, whereas a lost worker or an error message becomes Failed.
    words.rx = Receiver<WordsMessage>{};
    if (got == RecvStatus::Value && msg) {
        words.kind = WordsState::Kind::Ready;
        words.words = std::move(*msg);
        if (words.words.empty()) notice(ov, "overlay.select_text.none");
    } else {
        words.kind = WordsState::Kind::Failed;
        notice(ov, "overlay.select_text.failed");
    }
}

// Several requests can be open at once, each with its own receiver. Only Empty advances the
// iterator; otherwise erase supplies the next one. A failed opening is logged without a notice,
// and a worker that ended silently is just removed.
void take_language_pages(Overlay& ov, std::vector<Receiver<Status>>& pages) {
    for (auto it = pages.begin(); it != pages.end();) {
        Status opened = ok();
        const RecvStatus got = it->try_recv(opened);
        if (got == RecvStatus::Empty) {
            ++it;
            continue;
        }
        if (got == RecvStatus::Value) {
            if (opened) notice(ov, "overlay.notice.language_settings");
            else log::warn("quillmark::overlay::panels", "open language settings: {}", opened.error().to_string());
        }
        it = pages.erase(it);
    }
}

}  // namespace

namespace tools {

// Created on first use, so callers need no null check; the reference holds as long as
// ov.tool_states is not replaced.
ToolStates& states(Overlay& ov) {
    if (!ov.tool_states) ov.tool_states = std::make_shared<ToolStates>();
    return *ov.tool_states;
}

std::vector<std::vector<OcrWord>> ocr_lines(const ocr::OcrOutput& out) {
    std::vector<std::vector<OcrWord>> lines;
    for (const ocr::RecognizedLine& l : out.lines) {
        std::vector<OcrWord>& words = lines.emplace_back();
        // A line recognised without separate words becomes one word with the line's text and box,
        // so its text is not lost and no line in the result is empty.
        if (l.words.empty()) words.push_back(OcrWord{l.text, l.rect});
        for (const ocr::RecognizedWord& w : l.words) words.push_back(OcrWord{w.text, w.rect});
    }
    return lines;
}

void take_tool_results(Overlay& ov) {
    ToolStates& st = states(ov);
    take_smart_redact(ov, st.smart_redact);
    take_scan(ov, st.scan);
    take_select_text(ov, st.select_text);
    take_language_pages(ov, st.language_pages);
}

// The page is opened on a worker so that the overlay does not wait for it; take_language_pages
// collects the outcome. If the worker cannot start, no receiver is stored and the failure is only
// logged.
void open_language_settings(Overlay& ov) {
    auto [tx, rx] = channel<Status>();
    Ports* host = &ov.ports;
    Status started = ov.ports.spawn("open-language-settings", [tx = std::move(tx), host]() mutable {
        tx.send(host->open_url(kLanguagePage));
        host->repaint();
    });
    if (!started) {
        log::warn("quillmark::overlay::panels", "open language settings: {}", started.error().to_string());
        return;
    }
    states(ov).language_pages.push_back(std::move(rx));
}

}  // namespace tools

// Closes one thing per call and reports whether it did, so the caller knows if Esc is used up.
// With both open, the first call ends smart redaction and the second the scan. The text selection
// session is left alone.
bool Overlay::close_tool_states() {
    ToolStates& st = tools::states(*this);
    if (st.smart_redact.kind != SmartRedactState::Kind::Idle) {
        st.smart_redact = SmartRedactState{};
        return true;
    }
    if (st.scan) {
        st.scan.reset();
        return true;
    }
    return false;
}

void Overlay::apply_tool_action(const UiAction& a) {
    ToolStates& st = tools::states(*this);
    SmartRedactState& sr = st.smart_redact;
    // Hovering, toggling and styling need a list of findings, so these actions do nothing while
    // reading or after an empty result.
    const bool found = sr.kind == SmartRedactState::Kind::Found;
    switch (a.kind) {
        case UiAction::Kind::StartSmartRedact:
            st.scan.reset();
            start_smart_redact();
            return;
        case UiAction::Kind::Scan: start_scan(); return;
        case UiAction::Kind::ScanResult: scan::apply_op(*this, a.a, a.b); return;
        case UiAction::Kind::SmartRedact:
            // The panel may have closed before its action is handled; a late one is then dropped,
            // whatever its tag.
            if (sr.kind == SmartRedactState::Kind::Idle) return;
            // Tags: 0 hover none, 1 hover finding b, 2 toggle finding b, 4 style b, 5 apply, 6 close,
            // 7 open the language page.
            switch (a.a) {
                case 0:
                    if (found) sr.hovered.reset();
                    return;
                case 1:
                    if (found) sr.hovered = a.b;
                    return;
                case 2:
                    if (found && a.b < sr.chosen.size()) sr.chosen[a.b] = !sr.chosen[a.b];
                    return;
                case 4:
                    // Styles are numbered 0 to 2; a larger value such as 3 falls back to Box
                    // instead of being cast to an enum value without a meaning.
                    if (found) sr.style = a.b <= 2 ? RedactStyle(a.b) : RedactStyle::Box;
                    return;
                case 5: smart_redact::apply(*this); return;
                case 6: sr = SmartRedactState{}; return;
                case 7: tools::open_language_settings(*this); return;
                default: return;
            }
        default: return;
    }
}

}  // namespace qm::overlay
