// The History page: the library folder with its folder dialog, text indexing, the retention
// limits (a tighter change is counted first and waits for the user), editable originals and the
// library totals.
#include <bit>
#include <cmath>

#include "app/errors/errors.hpp"
#include "app/l10n/l10n.hpp"
#include "app/logo_anim/logo_anim_gui.hpp"
#include "app/settings_search/settings_search.hpp"
#include "app/settings_ui/controls.hpp"
#include "app/settings_ui/pages.hpp"
#include "app/settings_ui/workers.hpp"
#include "app/theme/settings.hpp"
#include "app/theme/ui_common.hpp"
#include "core/base/log.hpp"
#include "core/config/folders.hpp"
#include "core/naming/utf8.hpp"
#include "platform/shell/shell.hpp"

namespace qm::settings_ui {

namespace th = qm::theme;
using l10n::tr;

namespace {

// Draws the settings rows for the library folder, text indexing, retention and originals, and
// holds back any retention change that would tighten the limits. The two retention rows edit
// copies; a difference goes to retention_change, which either stores it at once or puts it in
// PageState's pending retention and has the affected items counted in the background. Later frames
// call collect_preview before pending_text, so a count shows in the frame it arrives. Until the
// user applies or cancels, the rows show the pending values while the config keeps the old ones.
const std::vector<std::uint32_t> kKeepDays{0, 7, 30, 90, 180, 365};
// The limit row compares these with == against the stored limit, so a value counts as listed only
// when exactly equal. Whole numbers of this size are exact in a float.
const std::vector<float> kSizeLimits{0, 1, 5, 10, 25, 50, 100};

}  // namespace

// Counting and Failed return early, because count and bytes are set by collect_preview only
// together with Known.
std::string pending_text(const PendingRetention& p) {
    using S = PendingRetention::Status;
    switch (p.status) {
        case S::Counting: return std::string(tr("settings.history.pending_checking"));
        case S::Failed: return std::string(tr("settings.history.pending_failed"));
        case S::Known: break;
    }
    // Zero and one have texts of their own. The singular text takes only a size, the plural one
    // takes n and size.
    if (p.count == 0) return std::string(tr("settings.history.pending_none"));
    if (p.count == 1)
        return l10n::fill_placeholders(tr("settings.history.pending_one"), {{"size", ui_common::format_bytes(p.bytes)}});
    return l10n::fill_placeholders(tr("settings.history.pending"), {{"n", ui_common::format_count(p.count)},
                                                                    {"size", ui_common::format_bytes(p.bytes)}});
}

// Polls without waiting, so it can run in every frame. The receiver is dropped once an outcome is
// in, which turns later calls into no-ops and keeps the status that was reached.
void collect_preview(PendingRetention& p) {
    if (!p.rx) return;
    std::optional<history::RetentionPreview> got;
    switch (p.rx->try_recv(got)) {
        case RecvStatus::Value:
            // A message without a preview means that the count failed, so it ends like a lost
            // sender and not like a count of zero.
            if (got) {
                p.status = PendingRetention::Status::Known;
                p.count = got->count;
                p.bytes = got->bytes;
            } else {
                p.status = PendingRetention::Status::Failed;
            }
            p.rx.reset();
            break;
        // The sender is gone without an answer. Without this case the box would stay at Counting
        // and Apply would stay disabled.
        case RecvStatus::Disconnected:
            p.status = PendingRetention::Status::Failed;
            p.rx.reset();
            break;
        // Nothing has arrived yet; the receiver is kept for the next frame.
        default: break;
    }
}

// Compares the wanted pair with the stored limits, not with a pending pair. Going back to the
// stored values, or to looser ones, therefore also drops a pending change.
void retention_change(PageState& s, SettingsHost& host, std::uint32_t days, float gb,
                      std::shared_ptr<gui::RepaintScheduler> repaint) {
    config::HistoryCfg& h = host.config().history;
    if (retention_not_tighter(h.keep_days, h.max_gb, days, gb)) {
        h.keep_days = days;
        h.max_gb = gb;
        s.retention.reset();
        return;
    }
    // emplace replaces an earlier pending change together with its receiver, so a count started
    // for older values cannot be shown for the new ones.
    s.retention.emplace();
    s.retention->keep_days = days;
    s.retention->max_gb = gb;
    // If the count cannot be started, the change still stays pending, marked Failed, and the user
    // can apply or cancel it.
    if (!spawn_retention_preview(*s.retention, host.history_store(), days, retention_byte_cap(gb), std::move(repaint)))
        s.retention->status = PendingRetention::Status::Failed;
}

void history_page(gui::Ui& ui, PageArgs& args) {
    config::Config& c = args.host.config();
    PageState& s = args.state;
    gui::Context& ctx = ui.ctx();
    const th::Palette& pal = th::palette(th::current(ctx).first);
    const std::filesystem::path root = config::save_root(c);
    const std::string root_text = utf8::display(root);

    // 1. The folder row.
    bool use_default = false, open = false, change = false;
    // Read before the buttons are drawn: it picks the button text and, below, blocks a second
    // folder dialog while one is still open.
    const bool choosing = s.folder_rx.has_value();
    th::card(ui, tr("settings.history.folder"),
             l10n::fill_placeholders(tr("settings.history.folder.desc"), {{"path", root_text}}), std::nullopt,
             [&](gui::Ui& cell, gui::Id id) {
                 labelled(cell, id, [&] {
                     if (!c.history.folder.empty()) use_default = secondary_button(cell, tr("settings.history.use_default"));
                     open = secondary_button(cell, tr("settings.open"));
                     change = secondary_button(cell, tr(choosing ? "settings.history.choosing" : "settings.history.change"));
                 });
             });
    // root was worked out earlier in this frame, so the row shows the new folder from the next
    // frame on.
    if (use_default) c.history.folder.clear();
    // The lambda owns a copy of the path, so it does not depend on this function's locals.
    if (open)
        spawn_open(s, [folder = root.string()] { return system::shell_open(folder); },
                   {"quillmark::errors", "open folder", "settings.history.open_failed",
                    classified_body("settings.history.open_failed.hint")},
                   ctx.repaint_handle());
    if (change && !choosing) spawn_folder_picker(s, root, s.hwnd, ctx.repaint_handle());

    // 2. Text indexing. Without an engine the row names the Tesseract language packages; the
    // switch still works.
    if (args.host.ocr_available())
        toggle_row(ui, tr("settings.history.ocr"), tr("settings.history.ocr.desc"), c.history.ocr_index);
    else
        th::card(ui, tr("settings.history.ocr"), tr("settings.history.ocr.desc_missing"), std::nullopt,
                 [&](gui::Ui& cell, gui::Id id) { labelled(cell, id, [&] { th::toggle_switch(cell, c.history.ocr_index); }); });

    // 3-4. Retention rows over a copy of the shown values.
    const std::uint32_t shown_days = s.retention ? s.retention->keep_days : c.history.keep_days;
    // A pending limit takes precedence over the stored one. Otherwise the box would jump back to
    // the old value while the user decides.
    const float shown_gb = s.retention ? s.retention->max_gb : c.history.max_gb;
    std::uint32_t days = shown_days;
    float gb = shown_gb;
    const std::string keep_label(tr("settings.history.keep")), keep_desc(tr("settings.history.keep.desc"));
    const std::string limit_label(tr("settings.history.limit")), limit_desc(tr("settings.history.limit.desc"));
    th::card(ui, keep_label, keep_desc, std::nullopt, [&](gui::Ui& cell, gui::Id id) {
        labelled(cell, id, [&] { number_field(cell, "keep_days", days, kKeepDays, retention_label); });
    });
    th::card(ui, limit_label, limit_desc, std::nullopt, [&](gui::Ui& cell, gui::Id id) {
        labelled(cell, id, [&] {
            // A stored limit outside the list is added at the end, so the open list can mark it:
            // 2.5 gives 0, 1, 5, 10, 25, 50, 100, 2.5. The constant list itself is not changed.
            std::vector<float> values = kSizeLimits;
            bool listed = false;
            for (float v : values) listed = listed || v == gb;
            if (!listed) values.push_back(gb);
            choice_box(cell, "size_limit", 150, size_limit_label(gb), [&](gui::Ui& list) {
                th::choice_list(list, values, gb, size_limit_label);
            });
        });
    });
    // Compared bit for bit: a NaN limit in the file is no change of an idle page.
    if (days != shown_days || std::bit_cast<std::uint32_t>(gb) != std::bit_cast<std::uint32_t>(shown_gb))
        retention_change(s, args.host, days, gb, ctx.repaint_handle());

    // The pending change, shown while its rows are.
    if (s.retention && (settings_search::match_row_history(keep_label, keep_desc) ||
                        settings_search::match_row_history(limit_label, limit_desc))) {
        // p refers into s.retention, so it is valid only until one of the resets below.
        PendingRetention& p = *s.retention;
        collect_preview(p);
        const bool counting = p.status == PendingRetention::Status::Counting;
        // The clicks are only noted while drawing and acted on afterwards, because the drawing
        // lambda still reads p, which a reset would destroy.
        bool apply = false, cancel = false;
        gui::frame(ui, {th::with_opacity(pal.error, 28), {1, th::with_opacity(pal.error, 110)}, 8, 18, 18, 12, 12},
                   [&](gui::Ui& inner) {
                       inner.set_width(inner.available_width());
                       gui::Ui text_line = inner.child_at_cursor(gui::Layout::left_to_right(gui::Align::Min));
                       if (counting) logo_anim::logo_button(text_line, 14);
                       text_line.label(text_line.layout_text(pending_text(p), gui::kProportional, 13,
                                                             text_line.available_width()),
                                       pal.text);
                       inner.absorb(text_line);
                       inner.add_vertical_space(4);
                       gui::Ui buttons = inner.child_at_cursor(gui::Layout::left_to_right(gui::Align::Min));
                       // Apply waits for the count to end, but is enabled after a failed count
                       // too. Cancel works at any time.
                       apply = secondary_button(buttons, tr("settings.history.apply"), !counting);
                       cancel = secondary_button(buttons, tr("settings.history.cancel"));
                       inner.absorb(buttons);
                   });
        // Writes the limits directly: passing them through retention_change would find them
        // tighter again and start another count. The fields are copied before the reset ends p.
        if (apply) {
            c.history.keep_days = p.keep_days;
            c.history.max_gb = p.max_gb;
            s.retention.reset();
        } else if (cancel) {
            s.retention.reset();
        }
    }

    // 5. Editable originals.
    toggle_row(ui, tr("settings.history.originals"), tr("settings.history.originals.desc"), c.history.keep_editable);

    // 6. The library totals.
    if (s.history_stats && !settings_search::search_active()) {
        ui.add_vertical_space(2);
        // Negative totals are raised to 0 before the unsigned cast; -1 would otherwise become a
        // huge number.
        small_label(ui,
                    l10n::fill_placeholders(tr("settings.history.stats"),
                                            {{"count", ui_common::format_count(std::uint64_t(std::max<std::int64_t>(s.history_stats->total, 0)))},
                                             {"size", ui_common::format_bytes(std::uint64_t(std::max<std::int64_t>(s.history_stats->bytes, 0)))}}),
                    pal.text_tertiary);
    }
}

}  // namespace qm::settings_ui
