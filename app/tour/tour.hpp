// The first-run tour: a three-page welcome window (hotkeys, what stays on the machine, things to
// try) that hands the user over to a capture or the help page and marks itself seen on closing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/gui/ui.hpp"
#include "app/shell/hosted_window.hpp"
#include "app/theme/theme.hpp"
#include "app/toast/window_host.hpp"

namespace qm {

struct TourItem {
    std::string label;
    std::string detail;
};

namespace tour {

// A page's texts and rows as the settings give them now (an index above 2 counts as 2); the
// chords are those of `hotkeys`, the settings' hotkeys as the program may advertise them.
struct Page {
    std::string title;
    std::string body;
    std::vector<TourItem> rows;
};
Page page_texts(uint32_t page, const config::Config& settings, const config::Hotkeys& hotkeys);

void page_content(gui::Ui& ui, uint32_t page, const theme::Palette& palette, WindowHost& host);
void item_card(gui::Ui& ui, const std::vector<TourItem>& rows, const theme::Palette& palette);
void item_row(gui::Ui& ui, const TourItem& row, float label_width, const theme::Palette& palette);
void item_label(gui::Ui& ui, std::string_view label, float label_width, const theme::Palette& palette);
// The label column: min(max(150, widest label), 240) + 12.
float label_column(float widest_label);

// The window's top-left corner in points: its 560 x 450 points centred on the work area (in
// pixels, at `scale` pixels per point), so that the whole window and its frame are on it.
PtF window_place(const PxRect& work_area, float scale);

}  // namespace tour

struct TourActions {
    bool is_last = false;
    bool close = false, open_help = false, try_capture = false, next = false, back = false;
};

class Tour final : public shell::HostedWindow<WindowHost> {
public:
    std::string window_class() const override;
    gui::ViewportDesc viewport(WindowHost& host) override;
    bool ui(gui::Context& ctx, WindowHost& host) override;
    void on_created(NativeHandle window, WindowHost& host) override;

    std::optional<double> started;
    uint32_t page = 0;
    bool marked_seen = false;

    // The page, closing and the settings after one frame's requests; true when the tour closes.
    bool resolve(TourActions& a, WindowHost& host);

private:
    std::string title_ = std::string(l10n_title());
    std::optional<PtF> place_;  // chosen when the window is first described, kept after
    static std::string_view l10n_title();
};

}  // namespace qm
