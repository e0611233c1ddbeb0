// The panel pass on the headless GUI backend: real ImGui passes over a session on fakes, controls
// found through their accessibility nodes and clicked, and the actions each click returns.
#include <gtest/gtest.h>

#include "app/gui/headless_backend.hpp"
#include "app/gui/test_nodes.hpp"
#include "app/logo_anim/logo_anim_gui.hpp"
#include "app/overlay/panels/pass.hpp"
#include "app/overlay/session/session_test_util.hpp"
#include "app/overlay/tools/tools.hpp"
#include "app/theme/theme.hpp"

namespace qm::overlay::panels {
namespace {

using test::Session;
using A = UiAction::Kind;

// Drives the real pass frame by frame over a session that tests change directly. The returned
// actions are only handed to the test and never applied, so a click on a toggle does not open its
// panel and tests set such state by hand. The scale is 1, which makes pixels and points the same
// numbers.
struct Pass : gui::test::Desk {
    explicit Pass(std::unique_ptr<Session> s, bool dark = true) : session(std::move(s)) {
        // Controls are found through their accessibility nodes, so that output has to be on before
        // the first frame.
        ctx.set_a11y_output(true);
        theme::install_with(ctx, nullptr, dark, theme::kDefaultAccent, a11y::SystemA11yPrefs{});
    }
    Overlay& ov() { return **session; }

    // One frame; returns the pass's actions.
    std::vector<UiAction> frame(std::optional<PtF> pointer = std::nullopt) {
        // A given pointer position sticks: later frames without one keep the pointer where it was
        // last put.
        if (pointer) at = *pointer;
        // Each frame advances `now` by a thirtieth of a second, so a test's time depends on its
        // number of frames and not on the machine.
        now += 1.0 / 30;
        ctx.begin_frame();
        std::vector<UiAction> out;
        gui::ViewportDesc d;
        d.title = "overlay";
        // The viewport is as large as the frozen image, so a region's image coordinates are also
        // its place in the window.
        d.inner_size = {float(ov().frozen->width()), float(ov().frozen->height())};
        ctx.show_viewport_immediate(gui::make_id("overlay"), d, [&](gui::Context& c) {
            PointerSnapshot snap;
            snap.screen_pos = at;
            snap.image_pos = at;
            // Asked inside the viewport's callback and before the pass, so it describes the panels
            // of the previous frame, as it does for a real host.
            snap.over_area = panel_input().over_panel;
            out = ui_pass(ov(), c, snap, 1, textures);
        });
        ctx.end_frame();
        return out;
    }
    // Areas are measured in one frame and placed by that size in the next, so positions are worth
    // reading only after several. Six frames add up to 0.2 s of `now`.
    void settle() {
        for (int i = 0; i < 6; ++i) frame();
    }
    // Matches the whole label and returns null when nothing carries it. The result points into the
    // newest pass's nodes, so it should be used before another frame is drawn.
    const gui::A11yNode* node(std::string_view label) {
        // Controls before plain labels of the same text; of two controls, the later built.
        const gui::A11yNode *text = nullptr, *control = nullptr;
        // The inner choice selects which of the two pointers is assigned, and a later match
        // overwrites an earlier one of the same sort.
        for (const auto& n : backend.passes().back().a11y_nodes)
            if (n.label == label) (n.role == gui::Role::Label ? text : control) = &n;
        return control ? control : text;
    }
    // Clicks the node named `label`; returns the actions of the frames of the click.
    std::vector<UiAction> click(std::string_view label) {
        // The control has to stand still before its centre is taken, or the click could land
        // beside it.
        settle();
        const gui::A11yNode* n = node(label);
        if (!n) {
            ADD_FAILURE() << "no control named " << label;
            return {};
        }
        // Move, press and release each get a frame of their own, so the control is hovered before
        // it is pressed. The actions of all three frames are joined, so reports made by mere
        // hovering are among them.
        const PtF c{n->rect.x + n->rect.w / 2, n->rect.y + n->rect.h / 2};
        win().push(gui::InputEvent::moved(c));
        std::vector<UiAction> out = frame(c);
        win().push(gui::InputEvent::button_event(gui::PointerButton::Primary, true, c));
        auto more = frame(c);
        out.insert(out.end(), more.begin(), more.end());
        win().push(gui::InputEvent::button_event(gui::PointerButton::Primary, false, c));
        more = frame(c);
        out.insert(out.end(), more.begin(), more.end());
        return out;
    }
    // Looked up on each use and dereferenced at once, so at least one frame must have been drawn
    // before input is pushed.
    gui::HeadlessBackend::Window& win() { return *backend.window(gui::make_id("overlay")); }
    // A key pressed and released in one frame; returns the frame's actions.
    std::vector<UiAction> tap(gui::Key k, gui::Modifiers m = {}) {
        // Both events wait for the same frame. A second one is drawn and its actions are joined
        // too, which lets a focus move show in the nodes and exposes a key that acts twice.
        win().push(gui::InputEvent::key_event(k, true, m));
        win().push(gui::InputEvent::key_event(k, false, m));
        auto out = frame();
        auto more = frame();
        out.insert(out.end(), more.begin(), more.end());
        return out;
    }
    // The label of the control that shows the keyboard focus; empty when none does.
    std::string focused() {
        // Reads the newest pass, so it tells what the last frame drew, not what an event still
        // waiting will do.
        for (const auto& n : backend.passes().back().a11y_nodes)
            if (n.state.focused) return n.label;
        return {};
    }

    std::unique_ptr<Session> session;
    // Empty unless a test fills it, and then the pass shows no session texture.
    TextureLookup textures;
    // Starts away from the usual test region, which ends at x 300 and y 250, so that nothing there
    // is hovered by accident.
    PtF at{640, 600};
};

// Returns the first match in the order of building. A test that cares about later actions of the
// same kind has to go through the list itself.
std::optional<UiAction> find(const std::vector<UiAction>& v, A kind) {
    for (const UiAction& a : v)
        if (a.kind == kind) return a;
    return std::nullopt;
}

// The region covers x 100 to 300 and y 100 to 250 of a 1280 by 800 capture, which leaves room for
// both bars and the panels that hang from them.
std::unique_ptr<Session> with_region() {
    auto s = Session::capture(1280, 800);
    (*s)->region = PxRect{100, 100, 200, 150};
    return s;
}

TEST(PanelPass, ToolsAndActionsBars) {
    // Each case names a control by its full label and gives the kind and the `a` value its click
    // must return. Kinds that carry no number are expected to leave `a` at 0.
    const std::vector<std::tuple<std::string, A, uint32_t>> cases = {
        {"Pen (P)", A::SelectTool, 5},
        {"Select Text (W)", A::SelectTool, 16},
        {"Color, #FF8A3D", A::TogglePanel, 0},
        {"Stroke Width, 4 px", A::TogglePanel, 1},
        {"Pick Color From Image (I)", A::ToggleEyedropper, 0},
        {"Read Codes and Text (Q)", A::Scan, 0},
        {"Find Sensitive Info (Needs OCR Language)", A::StartSmartRedact, 0},
        {"Beautify (F)", A::ToggleBeautify, 0},
        {"Pin to Screen (Ctrl+P)", A::Finish, 4},
        {"Save As (Ctrl+S)", A::Finish, 1},
        {"More", A::TogglePanel, 2},
        {"Cancel (Esc)", A::Close, 0},
        {"Add Regions (Shift+Drag)", A::ToggleAddRegions, 0},
        {"Copy", A::Finish, 0},
    };
    for (const auto& [label, kind, a] : cases) {
        // A fresh session for each case keeps focus, hover or an open tooltip of one click from
        // affecting the next.
        Pass p(with_region());
        const auto acts = p.click(label);
        const std::optional<UiAction> got = find(acts, kind);
        // Asserted before the value is read, since an empty optional must not be dereferenced.
        ASSERT_TRUE(got) << label;
        EXPECT_EQ(got->a, a) << label;
    }
}

TEST(PanelPass, TabWalksTheBarsInOrderAndSpaceActsOnTheFocusedControl) {
    // From nothing, Tab walks the size chips, the tools bar and the actions bar in the order the
    // pass builds them (Copy Text is disabled without an OCR language), then starts over.
    Pass p(with_region());
    p.settle();
    EXPECT_EQ(p.focused(), "");
    // One entry for each press of Tab. The last repeats the first, so the 37 entries cover 36
    // controls and the step back to the start.
    const std::vector<std::string> walk = {
        "Free", "16:9", "4:3", "1:1", "Exact", "Drag to Move · Double-Click to Dock", "Select (V)", "Arrow (A)",
        "Line (L)", "Rectangle (R)", "Ellipse (E)", "Pen (P)", "Highlighter (H)", "Text (T)", "Step Counter (N)",
        "Blur (B)", "Pixelate (X)", "Solid Redact Box (K)", "Magnifier Inset (M)", "Callout (O)", "Spotlight (S)",
        "Measure (U)", "Select Text (W)", "Color, #FF8A3D", "Pick Color From Image (I)", "Stroke Width, 4 px",
        "Add Regions (Shift+Drag)", "Find Sensitive Info (Needs OCR Language)", "Read Codes and Text (Q)",
        "Beautify (F)", "Pin to Screen (Ctrl+P)", "Save As (Ctrl+S)", "Edit in Window", "More", "Cancel (Esc)", "Copy",
        "Free"};
    std::vector<std::string> order;
    for (std::size_t i = 0; i < walk.size(); ++i) {
        p.tap(gui::Key::Tab);
        order.push_back(p.focused());
    }
    // The whole walk is compared at once, so a failure prints the complete order and not just the
    // first wrong step.
    EXPECT_EQ(order, walk);

    // Shift+Tab steps back; Space and Enter click the focused tool once.
    while (p.focused() != "Arrow (A)") p.tap(gui::Key::Tab);
    // From the arrow tool one step back lands on select, and two steps forward then land on the
    // line tool, which the key presses below rely on.
    p.tap(gui::Key::Tab, gui::Modifiers{.shift = true});
    EXPECT_EQ(p.focused(), "Select (V)");
    p.tap(gui::Key::Tab);
    p.tap(gui::Key::Tab);
    EXPECT_EQ(p.focused(), "Line (L)");
    for (gui::Key k : {gui::Key::Space, gui::Key::Enter}) {
        const auto acts = p.tap(k);
        // `tap` joins two frames, so a count of exactly one also shows that the key does not act
        // again in the second.
        ASSERT_EQ(std::count_if(acts.begin(), acts.end(), [](const UiAction& a) { return a.kind == A::SelectTool; }), 1);
        EXPECT_EQ(find(acts, A::SelectTool)->a, 2u);
    }
}

TEST(PanelPass, ArrowsFocusNothingWhileNoControlShowsTheFocus) {
    // Nothing focused, and after a click left the clicked tool's focus hidden: the arrows are the
    // session's nudges, never a focus move.
    Pass p(with_region());
    // The frames drawn here create the window that `tap` pushes its events into.
    p.settle();
    p.tap(gui::Key::ArrowRight);
    EXPECT_EQ(p.focused(), "");
    // Unlike the first check, this one starts with a tool that has been clicked, which is the case
    // where a hidden focus could come back into view.
    p.click("Pen (P)");
    for (gui::Key k : {gui::Key::ArrowRight, gui::Key::ArrowDown, gui::Key::ArrowLeft}) {
        p.tap(k);
        EXPECT_EQ(p.focused(), "");
    }
    // In the pick-colour overlay Tab switches the format and focuses nothing.
    Pass pick(Session::purpose(4, 1280, 800));
    pick.settle();
    pick.tap(gui::Key::Tab);
    // The same key moves the focus along the bars in a capture; here the pass cancels such moves
    // before any control is built.
    EXPECT_EQ(pick.focused(), "");
}

TEST(PanelPass, CopyTextIsDisabledWithoutOcr) {
    Pass p(with_region());
    // `click` reports a failure when the label is missing, so this also shows that the disabled
    // button is still published with the reason in its name.
    EXPECT_EQ(find(p.click("Copy Text (Needs OCR Language)"), A::Finish), std::nullopt);
}

TEST(PanelPass, StatusNodeAndBarsPlacedBelowTheRegion) {
    Pass p(Session::capture(1920, 1080));
    p.settle();
    const gui::A11yNode* st = nullptr;
    // The status is found by its role, as its label is what the test is about.
    for (const auto& n : p.backend.passes().back().a11y_nodes)
        if (n.role == gui::Role::Status) st = &n;
    ASSERT_TRUE(st);
    EXPECT_EQ(st->label, "Drag: Region. Click: Window or Element. Esc: Cancel. ?: Shortcuts");
    // Set directly and not drawn, so the bars appear as they do once a drag is over.
    p.ov().region = PxRect{100, 100, 200, 150};
    p.settle();
    const gui::A11yNode* pen = p.node("Pen (P)");
    ASSERT_TRUE(pen);
    // The bars start at the region's left edge and 14 points below its bottom: 100 + 150 + 14 =
    // 264.
    EXPECT_EQ(p.ov().toolbar_placed, (PtF{100, 264}));
    EXPECT_GT(pen->rect.y, 264);
    // The pen button has to lie within the 46 points that follow the placed top edge, so the bar
    // is really drawn where the session recorded it.
    EXPECT_LT(pen->rect.y, 264 + 46);
}

TEST(PanelPass, WidthColourAndMorePanels) {
    Pass p(with_region());
    // Opened by hand because nothing here applies the toggle action that the button returns.
    p.ov().open_panel = 1;
    const std::optional<UiAction> w = find(p.click("Stroke Width, 8 px"), A::StrokeWidth);
    ASSERT_TRUE(w);
    // The width travels in the float field `fx`, while the colour and the menu entry below use the
    // integer `a`.
    EXPECT_EQ(w->fx, 8);
    p.ov().open_panel = 0;
    const std::optional<UiAction> c = find(p.click("Color 2, #FF5A52"), A::PaletteColor);
    ASSERT_TRUE(c);
    // The colour is packed as red, green, blue and alpha from the highest byte down, so #FF5A52 at
    // full opacity is 0xFF5A52FF.
    EXPECT_EQ(c->a, 0xFF5A52FFu);
    p.ov().open_panel = 2;
    const std::optional<UiAction> m = find(p.click("Record This Area"), A::UseAreaFor);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->a, 2u);
}

TEST(PanelPass, ModeBarAndPicker) {
    Pass p(Session::capture(1280, 800));
    // With the shortcut cleared the chip's label is the bare name, without a shortcut in brackets
    // as the region chip has.
    p.session->shell.cfg.hotkeys.window = "";
    const std::optional<UiAction> mb = find(p.click("Window Capture"), A::ModeBar);
    ASSERT_TRUE(mb);
    EXPECT_EQ(mb->a, 1u);
    EXPECT_EQ(find(p.click("Region Capture (Print Screen)"), A::ModeBar), std::nullopt) << "the selected chip does nothing";

    Pass pick(Session::purpose(4, 1280, 800));
    // The unreadable entry stands between two good ones, to tell the position in the stored list
    // from the position among the swatches shown.
    pick.session->shell.cfg.editor.picker_recent = {"#00FF00", "bad", "#0000FF"};
    const std::optional<UiAction> f = find(pick.click("RGB"), A::PaletteSwatch);
    ASSERT_TRUE(f);
    // In these swatch actions `a` tells the two uses apart: 0 chooses a format, whose number is in
    // `b`, and 1 copies a recent colour, whose index is in `wide`.
    EXPECT_EQ(f->a, 0u);
    EXPECT_EQ(f->b, 1u);
    const std::optional<UiAction> r = find(pick.click("Copy #0000FF"), A::PaletteSwatch);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->a, 1u);
    EXPECT_EQ(r->wide, 2u) << "the bad entry still counts";
}

TEST(PanelPass, ModeChipsAreRadioButtonsOnlyTheCurrentSelected) {
    Pass p(Session::capture(1280, 800));
    p.settle();
    std::vector<std::pair<std::string, bool>> radios;
    // A node without a selected state is counted as not selected, so only an explicit true can
    // pass for the current mode.
    for (const auto& n : p.backend.passes().back().a11y_nodes)
        if (n.role == gui::Role::RadioButton) radios.push_back({n.label, n.state.selected.value_or(false)});
    // The count is asserted first because the checks below index up to the seventh entry.
    ASSERT_EQ(radios.size(), 7u);
    EXPECT_EQ(radios[0], (std::pair<std::string, bool>{"Region Capture (Print Screen)", true}));
    EXPECT_EQ(radios[6].first, "Copy Text (Needs OCR Language)") << "no engine: the disabled tooltip names it";
    for (std::size_t i = 1; i < 7; ++i) EXPECT_FALSE(radios[i].second) << radios[i].first;
    EXPECT_EQ(find(p.click("Copy Text (Needs OCR Language)"), A::ModeBar), std::nullopt);
}

TEST(PanelPass, SizeChips) {
    Pass p(with_region());
    const std::optional<UiAction> a = find(p.click("16:9"), A::AspectLock);
    ASSERT_TRUE(a);
    // `a` of 1 switches the lock on, and `b` and `c` carry the ratio, 16 to 9.
    EXPECT_EQ(std::tuple(a->a, a->b, a->c), std::tuple(1u, 16u, 9u));
    EXPECT_TRUE(find(p.click("Exact"), A::BeginExactSize));
    // A shifted view is enough to bring up the reset chip. The zoom itself has not changed, so its
    // label reads 100%.
    p.ov().view_offset = {5, 0};
    EXPECT_TRUE(find(p.click("100%"), A::ResetView));
}

TEST(PanelPass, ScanPanelCopyLinkOnlyForUrls) {
    Pass p(with_region());
    ToolStates& st = tools::states(p.ov());
    st.scan.emplace();
    // The first text is a plain link, while the second starts like one but has a space inside, so
    // only the first may offer to be opened as a link.
    st.scan->report = ScanReport{{codes::ScannedCode{"https://example.com/a", "QR Code", {}},
                                  codes::ScannedCode{"https://exa mple.com", "QR Code", {}}},
                                 std::nullopt, std::nullopt, false};
    p.ov().composed_cache = std::make_shared<const Rgba>(Rgba::new_(1, 1));
    // The scan and the session's composed cache share one image object, so the results belong to
    // the picture as it stands.
    st.scan->image = p.ov().composed_cache;
    const auto acts = p.click("Copy Link");
    const std::optional<UiAction> r = find(acts, A::ScanResult);
    ASSERT_TRUE(r);
    EXPECT_EQ(std::pair(r->a, r->b), std::pair(0u, 0u));
    // The actions bar has a "Copy" of its own. The scan panel is built after it, and `node` takes
    // the later control, so this click goes to the second code's row.
    const std::optional<UiAction> second = find(p.click("Copy"), A::ScanResult);
    ASSERT_TRUE(second) << "a code with inner white space is no link";
    // `b` is the index of the code, so 1 is the second one.
    EXPECT_EQ(second->b, 1u);
    EXPECT_TRUE(find(p.click("Close (Esc)"), A::ScanResult));
}

TEST(PanelPass, SmartRedactionFindings) {
    Pass p(with_region());
    SmartRedactState& sr = tools::states(p.ov()).smart_redact;
    sr.kind = SmartRedactState::Kind::Found;
    sr.hits = {sensitive::SensitiveHit{"a***@b.com", {}, sensitive::SensitiveKind::Email},
               sensitive::SensitiveHit{"***-1234", {}, sensitive::SensitiveKind::Phone}};
    // One flag for each finding, in the same order as `hits`.
    sr.chosen = {true, true};
    const auto acts = p.click("Phone Number, ***-1234");
    std::vector<std::pair<uint32_t, uint32_t>> ops;
    for (const UiAction& a : acts)
        if (a.kind == A::SmartRedact) ops.push_back({a.a, a.b});
    // In each pair the first number tells the kind of report, 1 for hover and 2 for toggle, and
    // the second is the row. The moving and pressing frames give one hover each; the releasing
    // frame gives the toggle and then the hover.
    EXPECT_EQ(ops, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}, {1, 1}, {2, 1}, {1, 1}}))
        << "the session has not stored the hover here, so it is reported each frame, after the row's toggle";
    // Stored by hand, as the session would do it. The pass now knows of a hovered row, so moving
    // off it to the button is reported as a change.
    sr.hovered = 1;
    const std::optional<UiAction> apply = find(p.click("Redact 2 Selected"), A::SmartRedact);
    ASSERT_TRUE(apply);
    EXPECT_EQ(apply->a, 0u) << "leaving the row reports no hover first";
    std::vector<uint32_t> tags;
    for (const UiAction& a : p.click("Redact 2 Selected"))
        if (a.kind == A::SmartRedact) tags.push_back(a.a);
    // The hover reports come first in the list, so the click's own request, tagged 5, is read from
    // the end.
    EXPECT_EQ(tags.back(), 5u);
}

TEST(PanelPass, BeautifySendsCleanedOptionsFirstFrame) {
    Pass p(with_region());
    // Both values need cleaning: the padding is above the limit of 256, and the radius is not a
    // whole number, so 12.5 is rounded to 13.
    p.ov().beautify.padding = 300;
    p.ov().beautify.corner_radius = 12.5f;
    p.ov().beautify_panel_open = true;
    // A single frame without any input is enough, since the correction does not wait for a click.
    const auto acts = p.frame();
    const std::optional<UiAction> b = find(acts, A::SetBeautify);
    ASSERT_TRUE(b && b->beautify.has_value());
    EXPECT_EQ(b->beautify->padding, 256u);
    EXPECT_EQ(b->beautify->corner_radius, 13);
    // Takes over the cleaned options as the session would. Otherwise each later frame would send
    // the correction again, and `find` would return that instead of the close.
    p.ov().beautify = *b->beautify;
    const auto close = p.click("Close (Esc)");
    ASSERT_TRUE(find(close, A::SetBeautify));
    EXPECT_FALSE(find(close, A::SetBeautify)->beautify) << "close carries no options";
}

TEST(PanelPass, BeautifySizeNoteOnlyWithAPreview) {
    // 100 x 9000 fits with padding, but not once grown to 16:9.
    auto s = Session::capture(100, 9000);
    (*s)->region = PxRect{0, 0, 100, 9000};
    Pass p(std::move(s));
    p.ov().beautify.aspect = config::BeautifyAspect::Wide;
    p.ov().beautify_panel_open = true;
    const std::string note = "Too large for 16:9, so padding only.";
    p.settle();
    // The options alone would already call for the note, so its absence shows that it waits for a
    // preview.
    EXPECT_FALSE(p.node(note)) << "no preview yet: neither preview nor note";
    Overlay::BeautifyPreview pv;
    // Only the source size is filled in. The note needs no texture, so this preview is enough to
    // bring it up.
    pv.source_width = 100;
    pv.source_height = 9000;
    p.ov().beautify_preview = std::move(pv);
    p.settle();
    EXPECT_TRUE(p.node(note));
}

TEST(PanelPass, ContextBarOfASelectedText) {
    Pass p(with_region());
    ShapeKind::Text text;
    text.pos = {20, 20};
    text.text = "Hello";
    text.size = 20;
    // `push` returns the new shape's id, which becomes the whole selection; the context bar serves
    // a single selected shape.
    p.ov().selection = {p.ov().doc.push(text, test::red())};
    const std::optional<UiAction> bold = find(p.click("Bold (Ctrl+B)"), A::TextStyle);
    ASSERT_TRUE(bold);
    // For this bar's actions `a` names the change, 2 for bold and 1 for the larger size, and `b`
    // carries the new state, here on.
    EXPECT_EQ(std::pair(bold->a, bold->b), std::pair(2u, 1u));
    const std::optional<UiAction> larger = find(p.click("Larger Text (24 px)"), A::TextStyle);
    ASSERT_TRUE(larger);
    // The label shows the size the click would lead to, 24 px from the 20 px set above.
    EXPECT_EQ(larger->a, 1u);
    p.ov().open_panel = 1;
    p.settle();
    EXPECT_EQ(p.node("Bold (Ctrl+B)"), nullptr) << "an open panel hides the bar";
}

TEST(PanelPass, SelectTextCopyButtonCopiesAtOnceThenReadsCopied) {
    Pass p(with_region());
    p.ov().tool = Tool::SelectText;
    SelectTextSession st;
    st.words.kind = WordsState::Kind::Ready;
    // Two words on one line, with boxes that do not touch, so the copied text has to supply the
    // space between them.
    st.words.words = {TextWord{"Hello", {10, 10, 40, 12}, 0}, TextWord{"world", {55, 10, 40, 12}, 0}};
    // Both ends belong to the selection: 0 to 1 takes in the first and the second word.
    st.selection = std::pair<uint64_t, uint64_t>{0, 1};
    tools::states(p.ov()).select_text = std::move(st);
    const auto acts = p.click("Copy Text");
    EXPECT_TRUE(acts.empty()) << "a direct call, not an action";
    // The fake ports record each copy, so this checks both the text and that it was copied just
    // once.
    EXPECT_EQ(p.session->ports.copied, (std::vector<std::string>{"Hello world"}));
    // The button's new label appears in frames drawn after the click.
    p.settle();
    EXPECT_TRUE(p.node("Copied"));
}

TEST(PanelPass, BeautifyPresetMatchesIgnoringCaseAndIsRewrittenOnClick) {
    Pass p(with_region());
    // Only the case differs from the preset's spelling, so a comparison of the exact text would
    // leave the preset unselected.
    p.ov().beautify.gradient_from = "#FF8A3D";
    p.ov().beautify_panel_open = true;
    p.settle();
    const gui::A11yNode* first = p.node("#ff8a3d to #c43d8f");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->state.selected, true);
    const std::optional<UiAction> b = find(p.click("#ff8a3d to #c43d8f"), A::SetBeautify);
    ASSERT_TRUE(b && b->beautify.has_value());
    // The click stores the preset's own lower-case spelling. That also makes the options differ
    // from the session's, which is why an action is sent although the preset was already selected.
    EXPECT_EQ(b->beautify->gradient_from, "#ff8a3d");
    const std::optional<UiAction> solid = find(p.click("Solid"), A::SetBeautify);
    ASSERT_TRUE(solid && solid->beautify.has_value());
    EXPECT_EQ(solid->beautify->background, config::BeautifyBackground::Solid);
}

TEST(PanelPass, BeautifyShowsTheSessionsPreviewAndNotesItsFullSize) {
    Pass p(with_region());
    p.ov().beautify_panel_open = true;
    // Makes the preview through the session, so the texture id comes from the fake ports and not
    // from the test.
    p.ov().refresh_beautify_preview();
    ASSERT_TRUE(p.ov().beautify_preview && p.ov().beautify_preview->texture);
    const uint64_t id = p.ov().beautify_preview->texture;
    std::vector<uint64_t> asked;
    gui::Texture shown;
    // Notes each id that the pass asks for. The image is looked up with `at`, so an unknown id
    // would throw, and the GUI texture is loaded once and then reused.
    p.textures = [&](uint64_t t) {
        asked.push_back(t);
        const Rgba& img = p.session->ports.textures.at(t);
        if (!shown) shown = p.ctx.textures().load("beautify-preview", img);
        return shown;
    };
    p.settle();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), id) << "the panel shows the session's texture, it makes none";
    EXPECT_EQ(p.node("Too large to frame. Exported as is."), nullptr) << "200 x 150 framed fits";

    // The note speaks of the full image the preview was made from, not of its small copy.
    p.ov().beautify_preview->source_width = 20000;
    p.ov().beautify_preview->source_height = 20000;
    p.settle();
    EXPECT_TRUE(p.node("Too large to frame. Exported as is."));
    // No preview yet (or no way to show it): an empty box, no texture asked for.
    p.ov().drop_beautify_preview();
    // Forgets the requests made so far, so whatever is found below was asked for after the preview
    // was dropped.
    asked.clear();
    p.settle();
    EXPECT_TRUE(asked.empty());
    // The panel itself has to stay open; only its picture is gone.
    EXPECT_TRUE(p.node("Beautify"));
}

TEST(PanelPass, OnlyTheBusyCardWhileFinishingWithTheOrbOnceItsFramesExist) {
    Pass p(with_region());
    // As if the orb's producer had started at this scale; the test fills its frames itself.
    auto st = logo_anim::state(p.ctx);
    const logo_anim::SizeSs z = logo_anim::size_for_scale(1.0f);
    {
        // The lock is held for this block only, because the pass and `small_orbs` below work with
        // the same state.
        std::lock_guard lock(st->mutex);
        st->s.request = {z.size, z.ss, true};
        st->s.table->reset(z.size, z.ss);
    }
    // The small orbs cut from the frames, by their size in pixels.
    const auto small_orbs = [&] {
        // Returns a copy of the sizes, so the caller can compare them after the lock has been
        // released.
        std::lock_guard lock(st->mutex);
        std::vector<uint32_t> sizes;
        for (const auto& [n, orb] : st->s.small_orbs) sizes.push_back(n);
        return sizes;
    };
    // An engaged but empty receiver is enough, since the pass only asks whether one is there.
    p.ov().finish_rx.emplace();
    p.settle();
    EXPECT_TRUE(p.frame().empty());
    // The region is still set, so the bars would be drawn if the pass went on past the card.
    EXPECT_EQ(p.node("Pen (P)"), nullptr);
    EXPECT_TRUE(p.node("Finishing\xE2\x80\xA6"));
    EXPECT_TRUE(small_orbs().empty()) << "no frame yet: the stand-in";

    logo_anim::ColorImage img;
    // A square image of four bytes per pixel, all set to 200; the content does not matter, only
    // that a frame of the right size exists.
    img.width = img.height = z.size;
    img.rgba.assign(std::size_t(z.size) * z.size * 4, 200);
    auto frame = std::make_shared<const logo_anim::ColorImage>(img);
    // Every frame of the animation shares the one image, and each has to be accepted by the table,
    // or the orb would still count as unfinished.
    for (uint32_t i = 0; i < logo_anim::FRAME_COUNT; ++i)
        ASSERT_TRUE(logo_anim::store_frame(*st->s.table, z.size, z.ss, i, frame, true));
    p.settle();
    EXPECT_EQ(small_orbs(), std::vector<uint32_t>{16}) << "the badge is the 16-point orb, through the one sink";
}

TEST(PanelPass, ShortcutSheetScrollIsClampedToItsEnd) {
    // At a height of 400 the sheet's body gets 298 points, too few for all its rows, so there is
    // something to scroll.
    Pass p(Session::capture(1280, 400));
    p.ov().help_shown = true;
    p.ov().help_scroll = 1e6f;
    p.settle();
    // Shows that the sheet really overflows; with an end of 0 the comparison below would prove
    // little.
    EXPECT_GT(p.ov().help_scroll_max, 0);
    EXPECT_EQ(p.ov().help_scroll, p.ov().help_scroll_max);
}

TEST(PanelPass, ElementLabelAboveOrInsideTheHoveredElement) {
    const std::string label = "Button \u201cSend now\u201d \u00b7 Level 3 of 3";
    // The text node stands at the area's corner plus its margin (9, 4).
    struct Case {
        int32_t top;
        PtF text;
    } cases[] = {{40, {200 + 9, 40 - 34 + 4}}, {39, {200 + 6 + 9, 39 + 6 + 4}}, {300, {200 + 9, 300 - 34 + 4}}};
    // The label stands 34 points above the element, or 6 inside its corner when there is no room.
    // A top of 40 leaves it at 6 and is the last that fits, while 39 would leave 5 and moves it
    // inside. With the margin, the text is at 10 and at 49.
    for (const Case& c : cases) {
        Pass p(Session::capture(1280, 800));
        p.ov().hover_rect = PxRect{200, c.top, 120, 30};
        p.ov().hover_label = label;
        // Kept away from the element, since the hovered rectangle is set by hand and does not
        // depend on the pointer.
        p.at = {900, 700};
        p.settle();
        const gui::A11yNode* n = p.node(label);
        ASSERT_TRUE(n) << c.top;
        EXPECT_EQ((PtF{n->rect.x, n->rect.y}), c.text) << c.top;
    }
}

TEST(PanelPass, ALongerLabelAsksForTheFrameThatFitsIt) {
    Pass p(Session::capture(1280, 800));
    p.ov().hover_rect = PxRect{100, 100, 300, 200};
    p.ov().hover_label = "Window \u00b7 Level 1 of 1";
    p.settle();
    // Looks for the cause by its label, so repaints asked for by other parts do not count.
    const auto resized = [&] {
        const auto& causes = p.ctx.repaint_causes();
        return std::any_of(causes.begin(), causes.end(), [](const gui::RepaintCause& c) { return std::string_view(c.label) == "panel resized"; });
    };
    EXPECT_FALSE(resized()) << "a settled area asks for nothing";
    // The longer text no longer fits the area measured for the old one, which has to bring about
    // one more frame.
    p.ov().hover_label = "Window \u201cHover probe\u201d \u00b7 Level 1 of 1";
    p.frame();
    p.frame();  // its causes are those due when it began
    EXPECT_TRUE(resized());
    // One further frame is enough to settle again, so the request does not keep itself going.
    p.frame();
    EXPECT_FALSE(resized());
}

TEST(PanelPass, ElementLabelOnlyWhileNothingElseGoesOn) {
    const std::string label = "Window \u201cEditor\u201d \u00b7 Level 1 of 2";
    // Each case starts from a state that shows the label and changes one thing, so a failure
    // points to the condition that broke. The unchanged first case proves that the starting state
    // works.
    const std::vector<std::pair<std::string, std::function<void(Overlay&)>>> cases = {
        {"shown", [](Overlay&) {}},
        {"no label", [](Overlay& ov) { ov.hover_label.reset(); }},
        {"no rectangle", [](Overlay& ov) { ov.hover_rect.reset(); }},
        {"region", [](Overlay& ov) { ov.region = PxRect{500, 500, 100, 100}; }},
        {"sheet", [](Overlay& ov) { ov.help_shown = true; }},
        {"interaction", [](Overlay& ov) { ov.interaction.kind = Interaction::Kind::Pan; }},
    };
    for (const auto& [name, change] : cases) {
        Pass p(Session::capture(1280, 800));
        p.ov().hover_rect = PxRect{100, 100, 300, 200};
        p.ov().hover_label = label;
        change(p.ov());
        p.settle();
        // The label must be there for the case named "shown" and for no other.
        EXPECT_EQ(p.node(label) != nullptr, name == "shown") << name;
    }
}

TEST(PanelPass, ElementLabelLetsThePointerThrough) {
    Pass p(Session::capture(1280, 800));
    p.ov().hover_rect = PxRect{100, 100, 300, 200};
    p.ov().hover_label = "Pane";
    p.settle();
    const gui::A11yNode* n = p.node("Pane");
    ASSERT_TRUE(n);
    // Aims at the middle of the label itself, where an interactable area would claim the pointer.
    const PtF c{n->rect.x + n->rect.w / 2, n->rect.y + n->rect.h / 2};
    p.win().push(gui::InputEvent::moved(c));
    // Two frames, so that the hover is worked out against windows which already stand in their
    // place.
    p.frame(c);
    p.frame(c);
    EXPECT_FALSE(panel_input().over_panel);
}


TEST(PanelPass, BarsOfANewSizeAskForTheFrameThatPlacesThem) {
    Pass p(with_region());
    p.settle();
    p.frame();
    // The result of `begin_frame` tells whether a frame was asked for, so the check itself opens
    // the next one.
    EXPECT_FALSE(p.ctx.begin_frame()) << "a settled pass asks for no frame";
    // As on the first frame showing the bars: placed by the sizes they had before.
    p.ov().tools_bar_size = {760, 46};
    p.frame();
    EXPECT_NE(p.ov().tools_bar_size, (PtF{760, 46}));
    EXPECT_TRUE(p.ctx.begin_frame());
}

// In the frame they appear, the bars have only their margins for a size of their own. The sizes
// they are placed by come from their content in that frame, the ones they keep: from the next
// frame on the actions bar stands beside the tools bar, never over it (it was drawn over it for
// a frame, once at the margins' size and once at the starting estimate).
TEST(PanelPass, BarsArePlacedByTheirSizeFromTheFrameTheyAppearIn) {
    Pass p(with_region());
    // Deliberately a single frame without settling, since the sizes of the very first one are
    // under test.
    p.frame();
    const PtF tools = p.ov().tools_bar_size, actions = p.ov().actions_bar_size;
    EXPECT_GT(tools.x, 100);
    EXPECT_GT(actions.x, 100);
    // Later frames may measure a point less or more as the content settles, never more.
    for (int i = 1; i < 4; ++i) {
        p.frame();
        EXPECT_NEAR(p.ov().tools_bar_size.x, tools.x, 1.0f) << "frame " << i;
        EXPECT_NEAR(p.ov().actions_bar_size.x, actions.x, 1.0f) << "frame " << i;
        // The height gets no tolerance, unlike the widths: a change would move whatever hangs
        // below the bars.
        EXPECT_EQ(p.ov().tools_bar_size.y, tools.y) << "frame " << i;
    }
}

// Once the overlay has readied its fonts and drawn its first frames, nothing it shows later
// builds the font atlas again: no bar, panel or chip, and no tooltip of their controls. A rebuild
// stalls the frame that asks for it (the text bar's minus sign did so on the first key of a
// text edit).
TEST(PanelPass, ReadiedFontsCoverEveryBarPanelAndTooltip) {
    const auto text_edit = [](Pass& p) {
        ShapeKind::Text text;
        text.pos = {20, 20};
        text.size = 20;
        // Copied before the text is added, so the edit is given the document as it was without the
        // new shape.
        const Doc before = p.ov().doc;
        const uint64_t id = p.ov().doc.push(text, test::red());
        ASSERT_TRUE(p.ov().begin_text_edit(id, true, before));
    };
    // Adds one shape and makes it the whole selection, which is what brings up its context bar.
    const auto select = [](Pass& p, ShapeKind kind) { p.ov().selection = {p.ov().doc.push(std::move(kind), test::red())}; };
    struct Case {
        std::string name;
        std::function<void(Pass&)> show;
        // Cases start from a capture with a region unless they bring their own session, as the
        // colour picker does.
        std::function<std::unique_ptr<Session>()> session = with_region;
    };
    const std::vector<Case> cases = {
        {"text edit", text_edit},
        {"curved arrow", [&](Pass& p) { select(p, ShapeKind::Arrow{{10, 10}, {90, 60}, PtF{50, 10}}); }},
        {"highlighter", [&](Pass& p) { select(p, ShapeKind::Highlighter{{{10, 10}, {90, 10}}}); }},
        {"colour panel", [](Pass& p) { p.ov().open_panel = 0; }},
        {"width panel", [](Pass& p) { p.ov().open_panel = 1; }},
        {"more panel", [](Pass& p) { p.ov().open_panel = 2; }},
        {"beautify", [](Pass& p) { p.ov().beautify_panel_open = true; }},
        {"exact size and zoom chips", [](Pass& p) {
             p.ov().exact_size_active = true;
             p.ov().view_offset = {5, 0};
         }},
        {"eyedropper", [](Pass& p) {
             p.ov().eyedropper = true;
             // The position sticks in `Pass`, so the pointer is still inside the region while the
             // frames that follow draw the loupe.
             p.frame(PtF{150, 150});
         }},
        {"shortcut sheet", [](Pass& p) { p.ov().help_shown = true; }},
        {"scan results", [](Pass& p) {
             ToolStates& st = tools::states(p.ov());
             st.scan.emplace();
             st.scan->report = ScanReport{{codes::ScannedCode{"https://example.com/a", "QR Code", {}}}, std::nullopt, std::nullopt, false};
             p.ov().composed_cache = std::make_shared<const Rgba>(Rgba::new_(1, 1));
             st.scan->image = p.ov().composed_cache;
         }},
        {"sensitive findings", [](Pass& p) {
             SmartRedactState& sr = tools::states(p.ov()).smart_redact;
             sr.kind = SmartRedactState::Kind::Found;
             sr.hits = {sensitive::SensitiveHit{"a***@b.com", {}, sensitive::SensitiveKind::Email}};
             sr.chosen = {true};
         }},
        {"busy card", [](Pass& p) { p.ov().finish_rx.emplace(); }},
        {"colour picker", [](Pass& p) { p.frame(PtF{150, 150}); }, [] { return Session::purpose(4, 1280, 800); }},
    };
    for (const auto& [name, show, session] : cases) {
        Pass p(session());
        // Has to come before the first frame, as it does when the overlay starts.
        prepare_fonts(p.ctx);
        p.settle();
        // Taken after the first frames, so what they build is allowed and only later builds fail
        // the test.
        const uint64_t built = p.ctx.fonts().version();
        show(p);
        p.settle();
        // Every control's tooltip, the pointer resting on each in turn.
        const std::vector<gui::A11yNode> nodes = p.backend.passes().back().a11y_nodes;
        // Goes through a copy of the nodes, because each frame drawn inside the loop produces a
        // new pass.
        for (const gui::A11yNode& n : nodes) {
            const PtF c{n.rect.x + n.rect.w / 2, n.rect.y + n.rect.h / 2};
            p.win().push(gui::InputEvent::moved(c));
            // The first frame registers the pointer on the control, and the second gives its
            // tooltip a chance to be drawn.
            p.frame(c);
            p.frame(c);
        }
        // The version shows a rebuild that has already happened, and the check after it one that
        // is still waiting for the next frame.
        EXPECT_EQ(p.ctx.fonts().version(), built) << name;
        EXPECT_FALSE(p.ctx.fonts().rebuild_pending()) << name;
    }
}
}  // namespace
}  // namespace qm::overlay::panels
