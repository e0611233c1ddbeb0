// The Settings window: a sidebar with the search box and one entry per page, and a content panel
// with the current page or, while the search box holds a word, the matching rows of every page.
// Controls write straight into the host's settings; the window tells the host when they changed.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/settings_ui/values.hpp"
#include "app/gui/ui.hpp"
#include "app/shell/hosted_window.hpp"
#include "app/shell_command/shell_command.hpp"

namespace qm::settings_ui {

// What the window runs on: the shell in the program, a fake in tests, qmtool's own host.
class SettingsHost {
public:
    virtual ~SettingsHost() = default;
    virtual config::Config& config() = 0;
    virtual void push_command(ShellCommand command) = 0;
    // The settings changed in the frame just drawn: save and apply them.
    virtual void settings_changed() = 0;
};

class SettingsWindow final : public shell::HostedWindow<SettingsHost> {
public:
    explicit SettingsWindow(SettingsPage page = SettingsPage::General) : page_(page) {}

    std::string window_class() const override;
    gui::ViewportDesc viewport(SettingsHost& host) override;
    bool ui(gui::Context& ctx, SettingsHost& host) override;
    void on_created(shell::NativeHandle window, SettingsHost& host) override;

    SettingsPage page() const { return page_; }
    // Opened again at a page: the search is cleared and the page shown.
    void show_page(SettingsPage page) {
        search_text_.clear();
        page_ = page;
    }
    const std::string& search_text() const { return search_text_; }
    std::optional<shell::NativeHandle> hwnd() const { return hwnd_; }

private:
    void draw(gui::Context& ctx, SettingsHost& host, bool focus_search);
    void sidebar(gui::Ui& ui, bool search_active, bool focus_search);
    void content(gui::Ui& ui, SettingsHost& host, const std::vector<std::string>& words);

    SettingsPage page_;
    std::optional<SettingsPage> chosen_;
    std::string search_text_;
    std::vector<std::pair<SettingsPage, std::uint32_t>> page_scores_;
    std::optional<shell::NativeHandle> hwnd_;
    bool escape_on_empty_ = false;
};

// The body of one page, drawn into `ui`: every row goes through the search filter.
void page_body(gui::Ui& ui, SettingsPage page, config::Config& config);

}  // namespace qm::settings_ui
