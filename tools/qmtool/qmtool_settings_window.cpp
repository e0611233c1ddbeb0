// qmtool settings-window: the Settings window over a settings file. Saves the file whenever the
// window marks a change (prints "saved") and prints every command the window pushes; exits when
// the window closes.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <utility>

#include "app/a11y/bridge.hpp"
#include "app/gui/loop.hpp"
#include "app/settings_ui/window.hpp"
#include "app/l10n/l10n.hpp"
#include "app/theme/theme.hpp"
#include "app/theme/ui_common.hpp"
#include "core/config/folders.hpp"
#include "core/config/load.hpp"
#include "core/fonts/fonts.hpp"
#include "platform/capture/windows_enum.hpp"
#include "tools/qmtool/qmtool.hpp"
#include "tools/qmtool/qmtool_theme.hpp"

namespace {
using namespace qm;

// Shows the Settings window over one settings file, with a small host in place of the app's shell.
// ToolHost owns the Config, which the window reaches through config(); when the window reports a
// change, settings_changed saves the file and raises a flag. WindowApp takes that flag in
// frame_logic and applies language, theme and accent, while frame_ui draws the window and asks to
// exit once it closes. run_settings_window creates the host first and keeps it until the loop
// ends, because WindowApp holds it by reference.
class ToolHost final : public settings_ui::SettingsHost {
public:
    // Loads from path_, not from the parameter, which has been moved from by then. This depends on
    // path_ being declared before config_, since members are initialised in declaration order.
    explicit ToolHost(std::filesystem::path path) : path_(std::move(path)), config_(config::load_from(path_)) {}
    config::Config& config() override { return config_; }
    void push_command(ShellCommand command) override {
        std::printf("%s\n", to_string(command).c_str());
        std::fflush(stdout);
    }
    // The library of the save folder in effect, opened on first use (none when it cannot be).
    std::shared_ptr<history::HistoryStore> history_store() override {
        // Worked out on each call, because the window can change the save folder while it is open.
        const std::filesystem::path root = config::save_root(config_);
        // Opens again when the folder has changed, and also when the last attempt gave no store,
        // so a folder that becomes usable later is picked up.
        if (!store_ || root != store_root_) {
            store_root_ = root;
            auto opened = history::HistoryStore::open(root);
            store_ = opened ? *opened : nullptr;
        }
        return store_;
    }
    void settings_changed() override {
        // A failed save returns before the flag is raised: "saved" is not printed and the new look
        // is not applied.
        if (auto st = config::save_to(config_, path_); !st.ok()) {
            std::fprintf(stderr, "qmtool: save settings: %s\n", st.error().to_string().c_str());
            return;
        }
        std::printf("saved\n");
        std::fflush(stdout);
        apply_ = true;
    }
    // Whether the saved settings still wait to be applied (theme, accent, language).
    bool take_apply() { return std::exchange(apply_, false); }
    void apply_dark_frame(shell::NativeHandle window) override { window_util::apply_dark_mica_frame(window, dark); }
    bool dark = true;  // the look the window opened with

private:
    std::filesystem::path path_;
    config::Config config_;
    std::shared_ptr<history::HistoryStore> store_;
    std::filesystem::path store_root_;
    bool apply_ = false;
};

class WindowApp final : public gui::App {
public:
    WindowApp(ToolHost& host, settings_ui::SettingsPage page, std::shared_ptr<const fonts::Fonts> fonts,
              std::optional<bool> forced_dark)
        : host_(host), window_(page), fonts_(std::move(fonts)), forced_dark_(forced_dark) {}
    // Applies a saved theme, accent and language as the shell does (the language row has already
    // switched the language itself).
    void frame_logic(gui::Context& ctx) override {
        // take_apply clears the flag as it reads it, so several saves before one frame are applied
        // together and a frame without a save stops here.
        if (!host_.take_apply()) return;
        const config::General& g = host_.config().general;
        l10n::set_language(g.language);
        // A look given by --theme wins over the saved one. Otherwise any value but "light" counts
        // as dark, the same rule as at the start.
        const bool dark = forced_dark_.value_or(g.theme != "light");
        // An accent that does not parse as a colour falls back to the default.
        theme::install(ctx, fonts_, dark, ui_common::parse_color_hex(g.accent).value_or(theme::kDefaultAccent));
    }
    void frame_ui(gui::Context& ctx) override {
        if (shell::show_hosted_window(ctx, static_cast<settings_ui::SettingsHost&>(host_), window_, native_, false))
            ctx.request_exit();
    }

private:
    ToolHost& host_;
    settings_ui::SettingsWindow window_;
    shell::NativeWindowState native_;
    std::shared_ptr<const fonts::Fonts> fonts_;
    std::optional<bool> forced_dark_;
};

int run_settings_window(qmtool::Args raw) {
    qmtool::ArgList args(raw);
    std::string dir, page_name = "general", look;
    args.option("--config", dir);
    args.option("--page", page_name);
    args.option("--theme", look);
    const auto usage = "usage: qmtool settings-window [--config DIR] [--page NAME] [--theme dark|light]";
    if (args.missing_value || !args.positional().empty()) return qmtool::usage_error(usage);
    const auto page = settings_ui::page_named(page_name);
    if (!page) return qmtool::usage_error("--page is one of general, hotkeys, capture, editor, recording, history, "
                                          "privacy, help, about");
    // Without --config the user's own settings file is opened, and changes are saved to it.
    const std::filesystem::path path = dir.empty() ? config::config_path() : std::filesystem::path(dir) / "config.toml";
    ToolHost host(path);
    // Set before the window is built, so that its first frame is already in the chosen language.
    l10n::set_language(host.config().general.language);
    // Empty means that the look follows the settings file. WindowApp gets the same value, so a
    // forced look also outlasts a theme change saved in the window.
    std::optional<bool> forced_dark;
    if (!look.empty()) {
        forced_dark = qmtool::theme_tool::parse_look(look);
        if (!forced_dark) return qmtool::usage_error("--theme is dark or light");
    }
    const bool dark = forced_dark.value_or(host.config().general.theme != "light");
    host.dark = dark;
    auto fonts = fonts::Fonts::load();
    std::shared_ptr<const fonts::Fonts> set;
    // If the fonts fail to load, set stays null and the window is opened all the same.
    if (fonts) set = std::make_shared<const fonts::Fonts>(std::move(fonts).value());
    // The factory borrows host, page and set by reference, which holds because run_native is
    // called while they are still in scope.
    auto st = gui::run_native([&](gui::Context& ctx) -> Result<std::unique_ptr<gui::App>> {
        theme::install(ctx, set, dark,
                       ui_common::parse_color_hex(host.config().general.accent).value_or(theme::kDefaultAccent));
        ctx.add_plugin(std::make_shared<a11y::Bridge>(atspi::bus_provider("qmtool")));
        return std::unique_ptr<gui::App>(std::make_unique<WindowApp>(host, *page, set, forced_dark));
    });
    if (!st) {
        std::fprintf(stderr, "qmtool: %s\n", st.error().to_string().c_str());
        return 1;
    }
    return 0;
}

const qmtool::Command kSettingsWindow{"settings-window",
                                      "settings-window [--config DIR] [--page NAME] [--theme dark|light]\n"
                                      "                       the Settings window over DIR/config.toml; prints "
                                      "\"saved\" and each command",
                                      run_settings_window};

}  // namespace
