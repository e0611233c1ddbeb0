// qmtool widgets-demo: one window with one of each shared widget in the installed theme and a
// second window with one button, both hosted windows exported to assistive technology, so that
// a person or a test can see them, click them or invoke them (each click prints "click: LABEL"),
// or read the first window's accessibility tree without a display (--tree).
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "app/a11y/bridge.hpp"
#include "app/gui/headless_backend.hpp"
#include "app/gui/loop.hpp"
#include "app/gui/rect.hpp"
#include "app/shell/hosted_window.hpp"
#include "app/theme/settings.hpp"
#include "app/theme/ui_common.hpp"
#include "app/theme/widgets.hpp"
#include "core/fonts/fonts.hpp"
#include "tools/qmtool/qmtool.hpp"
#include "tools/qmtool/qmtool_theme.hpp"

namespace {

using namespace qm;
namespace th = qm::theme;

// Serves as window class and window title, and in the tree dump also as the source of the viewport
// id.
constexpr const char* kTitle = "QuillMark.WidgetsDemo";
constexpr const char* kSecondTitle = "QuillMark.WidgetsDemo.2";
using FunctionRefUi = gui::FunctionRef<void(gui::Ui&)>;

struct DemoState {
    bool toggle = true;
    bool shadow = false;
    // Index into kModes in demo_ui, so it has to stay within 0 to 6.
    int segment = 0;
    // Starts on one of the three rates the choice list offers (15, 30, 60); another value would
    // match no entry.
    uint32_t fps = 30;
    bool row_toggle = true;
};

// Flushes after every line because stdout is block-buffered when it goes to a pipe, and a test
// reading it would otherwise see clicks late. The label is printed with an explicit length, since
// a string_view need not end in a null byte.
void clicked(const gui::Response& r, std::string_view label) {
    if (!r.clicked) return;
    std::printf("click: %.*s\n", int(label.size()), label.data());
    std::fflush(stdout);
}

// Builds the whole widget page in one pass and keeps nothing itself: what has to survive to the
// next frame lives in st. The live window and the tree dump both call it, so a change here shows
// up in both.
void demo_ui(gui::Ui& ui, DemoState& st) {
    gui::Context& ctx = ui.ctx();
    const auto [dark, accent] = th::current(ctx);
    const th::Palette& pal = th::palette(dark);
    const float full = ui.available_width();
    // Lays out one full-width strip at the parent's current cursor. The cursor is read anew on
    // each call, so the strip has to be absorbed before the next one starts, or the two would
    // overlap.
    auto row = [&](auto&& fn, float height = 34) {
        gui::Ui r = ui.child({ui.max_rect().x, ui.cursor().y, full, height}, gui::Layout::left_to_right());
        fn(r);
        ui.absorb(r);
    };
    row([&](gui::Ui& r) {
        clicked(th::button(r, "Primary", th::ButtonStyle::primary(ctx)), "Primary");
        clicked(th::button(r, "Secondary", th::ButtonStyle::secondary(ctx)), "Secondary");
        // The disabled button gets a child of its own because disable() acts on a whole Ui; called
        // on r it would not be confined to this one button.
        gui::Ui off = r.child_at_cursor(r.layout());
        off.disable();
        clicked(th::button(off, "Disabled", th::ButtonStyle::secondary(ctx)), "Disabled");
        r.absorb(off);
    });
    // Splits the icons into strips of 24. With 50 icons the strips start at 0, 24 and 48, and the
    // last holds two. The cast from int below relies on the icon values running from 0 to
    // kIconCount - 1 without gaps.
    for (int start = 0; start < th::kIconCount; start += 24) {
        row([&](gui::Ui& r) {
            r.spacing().item_spacing.x = 4;
            for (int i = start; i < std::min(start + 24, th::kIconCount); ++i) {
                const auto icon = th::Icon(i);
                clicked(th::tool_button(r, icon, th::icon_name(icon), icon == th::Icon::Select), th::icon_name(icon));
            }
        });
    }
    row([&](gui::Ui& r) {
        clicked(th::toggle_switch(r, st.toggle), "Toggle");
        r.add_space(16);
        clicked(th::labelled_toggle(r, st.shadow, "Shadow"), "Shadow");
        // The visible caption is drawn separately from the switch, and its size follows the text
        // scale: 13 becomes 19.5 at a scale of 1.5.
        r.label(r.layout_text("Shadow", gui::kProportional, 13 * th::text_scale(ctx)), pal.text);
    });
    row([&](gui::Ui& r) {
        const std::pair<const char*, ui_common::ActionLook> actions[] = {
            {"Keep", ui_common::ActionLook::plain},
            {"Update now", ui_common::ActionLook::accent},
            {"Discard", ui_common::ActionLook::danger}};
        for (const auto& [label, look] : actions) {
            const RectF rect = r.allocate_space({120, 32});
            clicked(ui_common::action_button(r, label, rect, label, look, true, pal, accent), label);
        }
    });
    row([&](gui::Ui& r) {
        static const char* kModes[] = {"Region", "Window", "Full screen", "Scrolling", "Record", "GIF", "Copy text"};
        r.spacing().item_spacing.x = 2;
        for (int i = 0; i < 7; ++i) {
            // The text is measured first because the button's width depends on it: a text 40 wide
            // gives a button of 56 by 22.
            const gui::TextLayout t = r.layout_text(kModes[i], gui::kProportional, 13);
            const gui::Response resp =
                th::segment_button(r, {t.size.x + 16, 22}, kModes[i], t, st.segment == i, true, accent, dark, pal);
            // Takes effect in the middle of the loop. If segment 0 is selected and 3 is clicked,
            // this pass has already drawn 0 as selected and 3 as not; the next pass draws them the
            // other way round.
            if (resp.clicked) st.segment = i;
            clicked(resp, kModes[i]);
        }
    });
    // The settings shapes in a column on the left, a choice list and the sidebar on the right.
    const float top = ui.cursor().y;
    gui::Ui left = ui.child({ui.max_rect().x, top, 560, gui::bottom(ui.max_rect()) - top}, gui::Layout::top_down());
    th::section_heading(left, dark, "Capture", "What happens after a capture");
    th::card(left, "Play a sound", "After every capture", std::nullopt, [&](gui::Ui& cell, gui::Id label) {
        // The mark is taken before the switch is built, so that the call after it ties just the
        // nodes added in between to the card's label. Taken later, it would miss the switch.
        const std::size_t mark = ctx.a11y_mark();
        clicked(th::toggle_switch(cell, st.row_toggle), "Play a sound");
        ctx.add_labelled_by_since(mark, label);
    });
    const th::LabelValueItem items[] = {{"Log file", "~/.local/share/Quillmark/quillmark.log"},
                                        {"Captures", "~/Pictures/Quillmark"}};
    th::label_value_card(left, dark, items);
    gui::Ui notes = left.child_at_cursor(gui::Layout::left_to_right(gui::Align::Min), 40);
    th::note_lines(notes, {{"Ctrl+Shift+S is used by another program", pal.error},
                           {"Super+Shift+S stays with the desktop", pal.text_tertiary}});
    // Inner before outer: the notes have to count towards the left column before that column is
    // absorbed into the page.
    left.absorb(notes);
    ui.absorb(left);

    // The left column is 560 wide and this area starts at 580, which leaves a gap of 20. For a
    // max_rect from x 12 to 948 it starts at 592 and is 356 wide.
    const RectF side{ui.max_rect().x + 580, top, gui::right(ui.max_rect()) - (ui.max_rect().x + 580),
                     gui::bottom(ui.max_rect()) - top};
    gui::Ui list = ui.child({side.x, side.y, 200, 120}, gui::Layout::top_down());
    const std::pair<uint32_t, std::string_view> fps[] = {{15, "15 fps"}, {30, "30 fps"}, {60, "60 fps"}};
    th::choice_list<uint32_t>(list, fps, st.fps);
    clicked(ui_common::sidebar_link(ui, side, th::Icon::Settings, "Settings", "Ctrl+,", "Open the settings", dark),
            "Settings");
}

// What the demo's windows share: the state of the widgets.
struct DemoShell {
    DemoState state;
};

// Looks up the theme on every call, so the background follows whatever is installed in the context
// at that moment.
void panel(gui::Context& c, const char* name, FunctionRefUi fn) {
    gui::central_panel(c, name, th::palette(th::current(c).first).window_bg, 12, fn);
}

// The window with every widget.
class MainWindow final : public shell::HostedWindow<DemoShell> {
public:
    explicit MainWindow(gui::ViewportDesc desc) : desc_(std::move(desc)) {}
    std::string window_class() const override { return kTitle; }
    gui::ViewportDesc viewport(DemoShell&) override { return desc_; }
    bool ui(gui::Context& ctx, DemoShell& shell) override {
        panel(ctx, "demo", [&](gui::Ui& ui) { demo_ui(ui, shell.state); });
        return ctx.close_requested();
    }
    void on_created(shell::NativeHandle, DemoShell&) override {}

private:
    gui::ViewportDesc desc_;
};

// A second hosted window with one button.
class SecondWindow final : public shell::HostedWindow<DemoShell> {
public:
    std::string window_class() const override { return kSecondTitle; }
    gui::ViewportDesc viewport(DemoShell&) override {
        gui::ViewportDesc d;
        d.inner_size = PtF{240, 120};
        // Just right of the main window, which is placed at 0,0 and is 960 wide, so the two don't
        // cover each other when positions are honoured.
        d.position = PtF{980, 40};
        d.active = false;
        return d;
    }
    bool ui(gui::Context& ctx, DemoShell&) override {
        panel(ctx, "second", [&](gui::Ui& ui) {
            clicked(th::button(ui, "Second", th::ButtonStyle::primary(ctx)), "Second");
        });
        return ctx.close_requested();
    }
    void on_created(shell::NativeHandle, DemoShell&) override {}
};

// Runs until the time is up or the main window closes. Closing the second window only removes that
// window.
class DemoApp : public gui::App {
public:
    DemoApp(double seconds, gui::ViewportDesc desc) : seconds_(seconds), main_(std::move(desc)) {}
    void frame_logic(gui::Context& ctx) override {
        if (ctx.time() >= seconds_) {
            ctx.request_exit();
            return;
        }
        // Asks for a frame at the deadline, since an idle window may draw none and the check above
        // would then not run. With 5 seconds set and 1.5 elapsed, it asks for one in 3.5 seconds.
        ctx.request_repaint_after(std::chrono::duration<double>(seconds_ - ctx.time()), gui::RepaintCause::here("demo end"));
    }
    void frame_ui(gui::Context& ctx) override {
        if (shell::show_hosted_window(ctx, shell_, main_, main_native_, false)) ctx.request_exit();
        // Once the window has been reset, the first test skips it in all later frames. Its native
        // state is cleared together with it, so nothing refers to the closed window.
        if (second_ && shell::show_hosted_window(ctx, shell_, *second_, second_native_, false)) {
            second_.reset();
            second_native_ = {};
        }
    }

private:
    double seconds_;
    DemoShell shell_;
    MainWindow main_;
    shell::NativeWindowState main_native_;
    // std::in_place makes the window exist from the start; a plain optional would begin empty and
    // the window would not be shown.
    std::optional<SecondWindow> second_{std::in_place};
    shell::NativeWindowState second_native_;
};

// Failure is not fatal: the message goes to stderr, which keeps stdout for the demo's own output,
// and the null result stands for the built-in font.
std::shared_ptr<const fonts::Fonts> load_fonts() {
    auto set = fonts::Fonts::load();
    if (!set) {
        std::fprintf(stderr, "qmtool: fonts: %s (using the built-in font)\n", set.error().to_string().c_str());
        return nullptr;
    }
    return std::make_shared<const fonts::Fonts>(std::move(set).value());
}

int print_tree(bool dark, std::optional<float> scale) {
    // A hand-driven clock that the context reads through the reference. It moves half a second per
    // frame, so the result doesn't depend on how fast the machine runs.
    double now = 0;
    gui::Context ctx([&] { return now; });
    gui::HeadlessBackend backend(ctx);
    gui::ViewportRegistry registry(ctx, backend);
    ctx.set_a11y_output(true);
    // Starts from default preferences instead of the desktop's, so the printed tree doesn't vary
    // with the user's settings.
    a11y::SystemA11yPrefs prefs;
    prefs.text_scale = scale.value_or(1.0f);
    th::install_with(ctx, load_fonts(), dark, th::kDefaultAccent, prefs);
    gui::ViewportDesc desc;
    desc.title = kTitle;
    desc.inner_size = PtF{960, 720};
    DemoState st;
    // Enough frames for the fonts to be built and the rows to settle.
    for (int i = 0; i < 4; ++i) {
        now += 0.5;
        ctx.begin_frame();
        ctx.show_viewport_immediate(gui::make_id(kTitle), desc, [&](gui::Context& c) {
            gui::central_panel(c, "demo", th::palette(th::current(c).first).window_bg, 12,
                               [&](gui::Ui& ui) { demo_ui(ui, st); });
        });
        ctx.end_frame();
    }
    // Prints the last pass only, when the layout has settled. One line per node, tab-separated:
    // role, label, selected, then the size rounded to whole units, so 119.6 by 32 prints as
    // 120,32.
    for (const auto& n : backend.passes().back().a11y_nodes) {
        // Three outcomes: a dash marks a node that has no selected state at all, as opposed to one
        // that is not selected.
        const char* selected = n.state.selected ? (*n.state.selected ? "true" : "false") : "-";
        std::printf("%.*s\t%s\t%s\t%ld,%ld\n", int(gui::role_name(n.role).size()), gui::role_name(n.role).data(),
                    n.label.c_str(), selected, std::lround(n.rect.w), std::lround(n.rect.h));
    }
    return 0;
}

int run_widgets_demo(qmtool::Args raw) {
    qmtool::ArgList args(raw);
    std::string look = "dark", scale_text;
    args.option("--theme", look);
    const bool has_scale = args.option("--scale", scale_text);
    const bool tree = args.flag("--tree");
    const auto usage = "usage: qmtool widgets-demo SECONDS|--tree [--theme dark|light] [--scale F]";
    if (args.missing_value) return qmtool::usage_error(usage);
    const auto dark = qmtool::theme_tool::parse_look(look);
    if (!dark) return qmtool::usage_error("--theme is dark or light");
    // Stays empty without --scale, which is not the same as 1: the live window then keeps the
    // system's text scale, while the tree dump falls back to 1.
    std::optional<float> scale;
    if (has_scale) {
        float s = 0;
        if (!qmtool::theme_tool::parse_float(scale_text, s) || s <= 0) return qmtool::usage_error("--scale takes a number above 0");
        scale = s;
    }
    if (tree) {
        // The tree dump has no running time, so a SECONDS argument beside --tree is refused.
        if (!args.positional().empty()) return qmtool::usage_error(usage);
        return print_tree(*dark, scale);
    }
    if (args.positional().size() != 1) return qmtool::usage_error(usage);
    double seconds = 0;
    const std::string& text = args.positional()[0];
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The end pointer check refuses trailing text such as "5s", where parsing stops at the s.
    // Writing the test as !(seconds > 0) also refuses NaN, which from_chars accepts, and the upper
    // limit refuses infinity.
    if (ec != std::errc() || p != text.data() + text.size() || !(seconds > 0) || seconds > 86400)
        return qmtool::usage_error("SECONDS must be a number above 0 (at most 86400)");

    gui::ViewportDesc desc;
    desc.title = kTitle;
    desc.inner_size = PtF{960, 720};
    desc.position = PtF{0, 0};
    auto set = load_fonts();
    auto st = gui::run_native([&](gui::Context& ctx) -> Result<std::unique_ptr<gui::App>> {
        if (scale) {
            // Keeps the system's other accessibility preferences and replaces only the text scale.
            a11y::SystemA11yPrefs prefs = a11y::system_prefs();
            prefs.text_scale = *scale;
            th::install_with(ctx, set, *dark, th::kDefaultAccent, prefs);
        } else {
            th::install(ctx, set, *dark, th::kDefaultAccent);
        }
        // Every window is exported to assistive technology for the whole run.
        ctx.add_plugin(std::make_shared<a11y::Bridge>(atspi::bus_provider("qmtool")));
        return std::unique_ptr<gui::App>(std::make_unique<DemoApp>(seconds, desc));
    });
    if (!st) {
        std::fprintf(stderr, "qmtool: %s\n", st.error().to_string().c_str());
        return 1;
    }
    return 0;
}

const qmtool::Command kWidgetsDemo{"widgets-demo",
                                   "widgets-demo SECONDS|--tree [--theme dark|light] [--scale F]\n"
                                   "                       one of each shared widget; prints each click",
                                   run_widgets_demo};

}  // namespace
