// The Help page.
#include "app/help/help.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/errors/errors.hpp"
#include "app/hotkeys/hotkeys.hpp"
#include "app/hotkeys/state.hpp"
#include "app/l10n/l10n.hpp"
#include "app/overlay/shortcuts/shortcuts.hpp"
#include "app/theme/settings.hpp"
#include "app/theme/theme.hpp"
#include "app/theme/widgets.hpp"
#include "core/base/log.hpp"
#include "core/config/folders.hpp"
#include "platform/shell/shell.hpp"

namespace qm::help {

namespace th = qm::theme;
using l10n::tr;

namespace {

struct HelpFile {
    std::filesystem::path path;
    std::string_view label_key;
    bool reveal = false;
};

}  // namespace

std::vector<HotkeyLine> hotkey_lines(const config::Hotkeys& hotkeys) {
    const auto chords = hotkeys::chord_texts(hotkeys);
    std::vector<HotkeyLine> out;
    for (const hotkeys::ActionInfo& a : hotkeys::actions()) {
        std::string shown = hotkeys::parse_hotkey(chords[static_cast<std::size_t>(a.action)]);
        if (!shown.empty()) out.push_back({std::string(tr(hotkeys::action_label_key(a.action))), std::move(shown)});
    }
    return out;
}

void open_help_file(const std::filesystem::path& path, bool reveal, Opens& opens, std::function<void()> wake) {
    opens.start(
        [path, reveal] {
            if (reveal) return system::reveal_in_explorer(path);
            std::error_code ec;
            std::filesystem::create_directories(path, ec);  // a failure here shows in the open below
            return system::shell_open(path.string());
        },
        [path](const Error& error, const std::function<void(ShellCommand)>& push) {
            log::warn("quillmark::help", "help: open {}: {}", path.string(), error.to_string());
            push(cmd::Notify{std::string(tr("settings.help.open_failed")),
                             std::string(tr(errors::is_unsupported(error) ? "shell.error.unsupported"
                                                                          : "settings.help.open_failed.hint")),
                             true});
        },
        std::move(wake));
}

void help_page(gui::Ui& ui, const config::Config& config, const std::function<void(ShellCommand)>& push,
               Opens& opens) {
    gui::Context& ctx = ui.ctx();
    const bool dark = th::current(ctx).first;
    const th::ButtonStyle look = th::ButtonStyle::secondary(ctx);

    th::section_heading(ui, dark, tr("settings.help.hotkeys"), tr("settings.help.hotkeys.desc"));
    std::vector<th::LabelValueItem> keys;
    for (HotkeyLine& l : hotkey_lines(config.hotkeys)) keys.push_back({std::move(l.action), std::move(l.keys)});
    th::label_value_card(ui, dark, keys);
    ui.add_vertical_space(4);
    if (th::button(ui, tr("settings.help.change_hotkeys"), look).clicked)
        push(cmd::OpenSettingsAt{qm::SettingsPage::Hotkeys});

    th::section_heading(ui, dark, tr("settings.help.tray"), "");
    std::vector<th::LabelValueItem> tray;
    for (auto [k, v] : {std::pair{"settings.help.tray.click", "settings.help.tray.click.what"},
                        std::pair{"settings.help.tray.dbl", "settings.help.tray.dbl.what"},
                        std::pair{"settings.help.tray.right", "settings.help.tray.right.what"}})
        tray.push_back({std::string(tr(k)), std::string(tr(v))});
    th::label_value_card(ui, dark, tray);

    // The capture overlay's shortcut sheet, group by group.
    th::section_heading(ui, dark, tr("settings.help.editor"), tr("settings.help.editor.desc"));
    const th::Palette& pal = th::palette(dark);
    for (overlay::ShortcutGroup& g : overlay::shortcut_rows(1)) {
        ui.add_vertical_space(4);
        ui.label(ui.layout_text(g.title, gui::kProportional, 12, ui.available_width()), pal.text_tertiary);
        std::vector<th::LabelValueItem> rows;
        for (overlay::ShortcutRow& r : g.rows) rows.push_back({std::move(r.keys), std::move(r.description)});
        th::label_value_card(ui, dark, rows);
    }

    th::section_heading(ui, dark, tr("settings.help.features"), "");
    static constexpr std::string_view features[] = {"capture", "scroll", "ocr",    "annotate", "sensitive",
                                                    "beautify", "pin",   "record", "history"};
    for (std::string_view f : features) {
        const std::string key = fmt::format("settings.help.f.{}", f);
        th::card(ui, tr(key), tr(key + ".desc"), std::nullopt, [](gui::Ui&, gui::Id) {});
    }

    th::section_heading(ui, dark, tr("settings.help.files"), "");
    const HelpFile files[] = {{config::save_root(config), "settings.help.captures", false},
                              {config::config_path(), "settings.help.settings_file", true},
                              {config::data_dir() / "quillmark.log", "settings.help.log", true}};
    std::optional<HelpFile> request;
    for (const HelpFile& f : files)
        th::card(ui, tr(f.label_key), f.path.string(), std::nullopt, [&](gui::Ui& cell, gui::Id label) {
            const std::size_t mark = ctx.a11y_mark();
            if (th::button(cell, tr(f.reveal ? "settings.help.show" : "settings.help.open"), look).clicked) request = f;
            ctx.add_labelled_by_since(mark, label);
        });
    if (request)
        open_help_file(request->path, request->reveal, opens,
                       [repaint = ctx.repaint_handle()] {
                           if (repaint) repaint->request_now(gui::RepaintCause::here("help open"));
                       });
}

}  // namespace qm::help
