/*
 * Checks toasts from the inside out: first the functions that turn content into actions, texts,
 * sizes and places, then the list that hands out numbers and slots, then whole windows driven
 * frame by frame. A window test builds one toast, runs a frame to create its window, pushes input
 * and runs another frame to have it handled. The frame's result tells whether the toast closed,
 * and `rig.host.out` holds the commands it sent. Time passes only by the step given to a frame, so
 * countdown and slide-in can be checked to fractions of a second.
 */
#include <gtest/gtest.h>

#include "app/theme/theme.hpp"
#include "app/toast/test_host.hpp"
#include "app/toast/text_fit.hpp"
#include "app/toast/toast.hpp"

namespace qm {
namespace {

using A = ToastAction;
using C = ToastContent;

// Every byte is 200, alpha included. The width is widened before multiplying, so the byte count is
// not computed in 32 bits.
Rgba image(uint32_t w, uint32_t h) { return Rgba::from_raw(w, h, std::vector<uint8_t>(size_t(w) * h * 4, 200)); }
// Without an item this stands for a result that has no history entry, whatever `editable` says.
ToastContent capture(std::optional<ItemId> item, bool editable) {
    return {C::CaptureResult{item, image(80, 50), "Capture Saved", "shot.png", editable}};
}
ToastContent notice(std::string body, bool error = false) { return {C::Notice{"Note", std::move(body), error}}; }

// The lists are compared in order, since that is the order the buttons are offered in. A result
// without an item offers nothing, even when it is editable.
TEST(ToastModel, ActionsAndHeaderActionsPerKind) {
    struct Case {
        ToastContent content;
        std::vector<A> actions, header;
    } cases[] = {
        {capture(7, true), {A::Edit, A::Copy, A::Pin, A::CopyText}, {A::Delete, A::Folder}},
        {capture(7, false), {A::Copy, A::Pin, A::CopyText}, {A::Delete, A::Folder}},
        {capture(std::nullopt, true), {}, {}},
        {{C::RecordingResult{9, "Recording Saved", "b", std::nullopt}}, {A::Play, A::Copy}, {A::Delete, A::Folder}},
        {{C::RecordingResult{std::nullopt, "Recording Saved", "b", std::nullopt}}, {}, {}},
        {notice("x"), {}, {}},
        {{C::UpdateAvailable{"t", "b", true}}, {A::UpdateNow, A::WhatsNew}, {}},
        {{C::UpdateAvailable{"t", "b", false}}, {A::Download, A::WhatsNew}, {}},
        {{C::Updated{"t", "b"}}, {A::WhatsNew}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toast::actions(c.content), c.actions) << c.content.title();
        EXPECT_EQ(toast::header_actions(c.content), c.header) << c.content.title();
        // Not a column of the table: in these cases a toast is bound to an item exactly when it
        // has header actions.
        EXPECT_EQ(toast::is_item_bound(c.content), !c.header.empty());
    }
}

TEST(ToastModel, CommandsAndTexts) {
    // `Download` and `UpdateNow` differ in label but send the same command.
    EXPECT_EQ(toast::command(A::Download, std::nullopt), ShellCommand(cmd::InstallUpdate{}));
    EXPECT_EQ(toast::command(A::UpdateNow, std::nullopt), ShellCommand(cmd::InstallUpdate{}));
    EXPECT_EQ(toast::command(A::WhatsNew, std::nullopt), ShellCommand(cmd::OpenReleasePage{}));
    EXPECT_EQ(toast::command(A::Folder, 7), ShellCommand(cmd::RevealItem{7}));
    EXPECT_EQ(toast::command(A::Play, 7), ShellCommand(cmd::OpenItem{7}));
    EXPECT_EQ(toast::command(A::Delete, 7), ShellCommand(cmd::DeleteItem{7}));
    // An item action without an item gives no command, unlike the update actions above, which need
    // none.
    EXPECT_FALSE(toast::command(A::Edit, std::nullopt).has_value());
    EXPECT_EQ(toast::tooltip(A::Copy, true), "Copy the File to the Clipboard");
    EXPECT_EQ(toast::tooltip(A::Copy, false), "Copy the Image to the Clipboard");
    EXPECT_EQ(toast::tooltip(A::Play, false), "Play");
    EXPECT_EQ(toast::label(A::CopyText), "Copy Text");
}

TEST(ToastModel, BodyLinesAndHeights) {
    // Tells characters from bytes: 93 of these are 186 bytes, which at 46 to a row would reach the
    // limit of 4 rows, while 93 characters need 3.
    auto accents = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "\xC3\xA9";  // é, two bytes, one character
        return s;
    };
    // A row holds 46 characters, so 92 fill two rows and 93 start a third. A line break at the end
    // adds no row, but a blank line between others counts as one. The result stays within 2 to 4,
    // and each row beyond the second adds 15 points: 96, 111, 126.
    struct Case {
        std::string body;
        uint32_t lines;
        float height;
    } cases[] = {
        {"", 2, 96},
        {std::string(46, 'a'), 2, 96},
        {std::string(47, 'a'), 2, 96},
        {std::string(92, 'a'), 2, 96},
        {std::string(93, 'a'), 3, 111},
        {std::string(138, 'a'), 3, 111},
        {std::string(139, 'a'), 4, 126},
        {"one\r\ntwo\r\n", 2, 96},
        {"one\r\ntwo\r\nthree\r\n", 3, 111},
        {accents(46), 2, 96},
        {accents(93), 3, 111},
        {"a\nb\nc\nd\ne", 4, 126},
        {"a\n\nb", 3, 111},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toast::body_lines(c.body), c.lines) << c.body.size();
        EXPECT_EQ(toast::height_points(notice(c.body)), c.height) << c.body.size();
    }
    // The capture without an item has no action buttons and is 84 points high; the two below have
    // a row of them and are 130.
    EXPECT_EQ(toast::height_points(capture(std::nullopt, false)), 84);
    EXPECT_EQ(toast::height_points(capture(7, false)), 130);
    EXPECT_EQ(toast::height_points({C::Updated{"t", "b"}}), 130);
}

// A title is one row: one that names a file holding a line feed shows the whole name on that
// row, cut with "…" only where it is too wide; before, it showed the text up to the line feed,
// as if that were all of it.
TEST(ToastLayout, ATitleNamingAFileKeepsTheWholeNameOnItsRow) {
    test::Rig rig;
    gui::ViewportDesc d;
    d.inner_size = PtF{400, 300};
    std::vector<std::string> seen;
    for (int pass = 0; pass < 2; ++pass) {  // the first pass builds the font atlas
        rig.ctx.begin_frame();
        rig.ctx.show_viewport_immediate(gui::make_id("v"), d, [&](gui::Context& c) {
            gui::central_panel(c, "p", {}, 0, [&](gui::Ui& ui) {
                // Cleared on each run, so that only the two texts of the last one are left to
                // check.
                seen.clear();
                // The line feed makes two rows even at a width of 300, more than the one and a
                // half that `fit_rows` allows for one row, so both widths take the path that joins
                // the lines. At 300 the joined text fits whole; at 90 it has to be cut.
                for (const float wrap : {300.0f, 90.0f})
                    seen.push_back(toast::fit_rows(ui, "Saved line\nbreak.png", theme::kSemiboldFamily, 14, wrap, 1, true).text);
            });
        });
        rig.ctx.end_frame();
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "Saved line break.png");
    // The three bytes are "…" in UTF-8.
    EXPECT_TRUE(seen[1].starts_with("Saved") && seen[1].ends_with("\xE2\x80\xA6")) << seen[1];
    EXPECT_EQ(seen[1].find('\n'), std::string::npos) << seen[1];
}

// The setting counts when it is the longer one: an error stays at least 8 seconds, so 6 becomes 8
// but 20 stays 20. An available update stays at least 15, an installed one 8, and a setting of 0
// still gives one second.
TEST(ToastModel, Lifetimes) {
    EXPECT_EQ(toast::lifetime(notice("x"), 0), 1u);
    EXPECT_EQ(toast::lifetime(notice("x"), 6), 6u);
    EXPECT_EQ(toast::lifetime(notice("x", true), 6), 8u);
    EXPECT_EQ(toast::lifetime(notice("x", true), 20), 20u);
    EXPECT_EQ(toast::lifetime({C::UpdateAvailable{"t", "b", true}}, 6), 15u);
    EXPECT_EQ(toast::lifetime({C::Updated{"t", "b"}}, 6), 8u);
    EXPECT_EQ(toast::lifetime(capture(7, true), 0), 1u);
}

TEST(ToastLayout, ButtonWidthsFillTheRow) {
    auto sum = [](const std::vector<float>& v) {
        float s = 0;
        for (float x : v) s += x;
        return s;
    };
    // Four labels that fit the share: 338 / 4 each.
    const float fit[] = {40, 50, 40, 80};
    // Three gaps of 6 leave 338 of the 356 points. The widest label, 80, is below the share of
    // 84.5, so the buttons come out equal.
    EXPECT_EQ(toast::button_widths(fit), (std::vector<float>{84.5f, 84.5f, 84.5f, 84.5f}));
    // One wide label, all fit together: natural width plus an equal part of the rest.
    const float wide[] = {200, 50, 50};
    // Two gaps leave 344, a share of about 114.7 that the first label exceeds. Together they need
    // 300, so each gets a third of the remaining 44.
    const auto w = toast::button_widths(wide);
    EXPECT_FLOAT_EQ(w[0], 200 + 44.0f / 3);
    EXPECT_FLOAT_EQ(w[1], 50 + 44.0f / 3);
    EXPECT_FLOAT_EQ(sum(w), 344);
    // Too wide together: shrunk in proportion.
    const float over[] = {300, 200, 100};
    // 600 points have to go into 344, which gives about 172, 114.7 and 57.3.
    const auto s = toast::button_widths(over);
    EXPECT_FLOAT_EQ(s[0], 300 * 344.0f / 600);
    EXPECT_FLOAT_EQ(s[2] * 3, s[0]);
    EXPECT_FLOAT_EQ(sum(s), 344);
}

// The box is 96 by 60, a ratio of 1.6. A height of 1000 therefore shows 1600 of the 4000 columns,
// from the middle, and a width of 1000 shows 625 of the 4000 rows, from the top.
TEST(ToastLayout, ThumbnailCrops) {
    const auto wide = toast::thumb_uv(4000, 1000);  // middle 40 % of the width
    EXPECT_FLOAT_EQ(wide[0], 0.3f);
    EXPECT_FLOAT_EQ(wide[2], 0.7f);
    EXPECT_FLOAT_EQ(wide[1], 0);
    EXPECT_FLOAT_EQ(wide[3], 1);
    const auto tall = toast::thumb_uv(1000, 4000);  // top 5/32 of the height
    EXPECT_FLOAT_EQ(tall[0], 0);
    EXPECT_FLOAT_EQ(tall[2], 1);
    EXPECT_FLOAT_EQ(tall[3], 0.15625f);
}

TEST(ToastPlacement, SlotsAtScaleOneAndAHalf) {
    const PxRect work{0, 0, 1920, 1040};
    const PxRect s0 = toast::place(0, 130, work, 1.5f), s1 = toast::place(1, 130, work, 1.5f);
    // 380 by 130 points at 1.5, with a margin of 16 points that becomes 24 pixels.
    EXPECT_EQ(s0.w, 570);
    EXPECT_EQ(s0.h, 195);
    EXPECT_EQ(1920 - (s0.x + s0.w), 24);
    EXPECT_EQ(1040 - (s0.y + s0.h), 24);
    // One slot up is 140 points, or 210 pixels, which leaves 15 pixels between two toasts 195
    // high.
    EXPECT_EQ(s0.y - s1.y, 210);
    // A work area too small for the slot: clamped to its top-left.
    const PxRect small = toast::place(5, 96, {100, 50, 300, 200}, 1.0f);
    // A toast 380 wide with its margin does not fit into 300, and slot 5 lies far above the top
    // edge. Unclamped, x would be 100 + 300 - 16 - 380 = 4.
    EXPECT_EQ(small.y, 50);
    EXPECT_EQ(small.x, 100);
}

TEST(ToastList, SeventhEvictsTheOldestAndTakesItsSlot) {
    test::FakeHost host;
    ToastList list;
    uint64_t counter = 1;
    // Numbers 1 to 6 take slots 0 to 5 and leave the counter at 7.
    for (int i = 0; i < 6; ++i) list.show(notice("x"), counter, host);
    std::optional<uint64_t> evicted;
    Toast& t = list.show(notice("x"), counter, host, &evicted);
    EXPECT_EQ(evicted, 1u);
    EXPECT_EQ(t.number, 7u);
    // Number 1 held slot 0, so its eviction makes that the smallest free slot. The others stay
    // where they are.
    EXPECT_EQ(t.slot, 0u);
    EXPECT_EQ(list.size(), 6u);
    EXPECT_EQ(list.entries().front().toast->number, 2u);
    EXPECT_EQ(t.y, 1040 - 16 - 96);
    // Item-bound toasts go when another library opens; the notices stay.
    list.show(capture(3, true), counter, host, &evicted);
    // This eighth toast evicted number 2, which held slot 1.
    EXPECT_EQ(list.entries().back().toast->slot, 1u);
    list.forget_item_links();
    EXPECT_EQ(list.size(), 5u);
}

// The one `native` record belongs to one window, so a test shows a single toast with it.
struct ToastWindow : ::testing::Test {
    test::Rig rig;
    shell::NativeWindowState native;
    // The toast is created at the rig's current time, in slot 0 at scale 1, so its points equal
    // pixels.
    std::unique_ptr<Toast> make(ToastContent c) {
        return std::make_unique<Toast>(std::move(c), 4, 0, PxRect{0, 0, 1920, 1040}, 1.0f, rig.host.t);
    }
    // Searches the latest pass only and returns null when nothing matches. The pointer leads into
    // that pass, so use it before running another frame.
    const gui::A11yNode* node(std::string_view label, gui::Role role) {
        for (const auto& n : rig.last().a11y_nodes)
            if (n.label == label && n.role == role) return &n;
        return nullptr;
    }
};

TEST_F(ToastWindow, CreatedStyledThenSlidesInAndCountsDown) {
    auto t = make(notice("Body"));
    EXPECT_FALSE(rig.frame(*t, native));
    // The exact order is checked: the window is styled before it is first placed.
    EXPECT_EQ(rig.host.calls, (std::vector<std::string>{"dark frame", "tool", "topmost", "hide from captures",
                                                         "no activate", "set_rect"}));
    // The handle is the one `InstantSide` gives out. The slide-in starts 10 pixels below the final
    // place.
    EXPECT_EQ(rig.host.rects[0x4200001].y, t->y + 10);
    const auto* status = node("Note. Body", gui::Role::Status);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->id, gui::make_id("quillmark.a11y.status"));
    // The slide-in starts with the first pass after the first frame was presented, however long
    // that took, from where the window was made.
    EXPECT_EQ(rig.window(t->window_class()).desc().position, (PtF{float(t->x), float(t->y + 10)}));
    EXPECT_FALSE(t->slide_start.has_value());
    rig.frame(*t, native, 0.5);
    // The half second before this frame is not part of the slide-in, so the window has not moved
    // yet.
    EXPECT_EQ(t->slide_start, std::optional<double>(rig.host.t));
    EXPECT_EQ(rig.host.rects[0x4200001].y, t->y + 10);
    rig.frame(*t, native, 0.05);
    // 0.05 of the 0.18 seconds have passed, so the window is strictly between start and end.
    EXPECT_GT(rig.host.rects[0x4200001].y, t->y);
    EXPECT_LT(rig.host.rects[0x4200001].y, t->y + 10);
    // 0.18 s later the toast is in place and the slide-in is over.
    rig.frame(*t, native, 0.15);
    EXPECT_FALSE(t->sliding);
    EXPECT_EQ(rig.host.rects[0x4200001].y, t->y);
    // 6 s in all, and it closes.
    EXPECT_FALSE(rig.frame(*t, native, 4.4));
    // The steps so far add up to about 5.12 seconds, and this one takes them to 6.02. Expiring
    // sends no command.
    EXPECT_TRUE(rig.frame(*t, native, 0.9));
    EXPECT_TRUE(rig.host.out.empty());
}

TEST_F(ToastWindow, HoverPausesTheCountdown) {
    auto t = make(notice("Body"));
    rig.frame(*t, native);
    rig.frame(*t, native, 1.0);
    // The pointer arrives in this frame; the second before it still counts.
    rig.window(t->window_class()).push(gui::InputEvent::moved({100, 40}));
    for (int i = 0; i < 60; ++i) EXPECT_FALSE(rig.frame(*t, native, 1.0));  // a minute on the toast
    rig.window(t->window_class()).push(gui::InputEvent::gone());
    EXPECT_FALSE(rig.frame(*t, native, 1.0));  // the frame in which it leaves does not count
    // Counted are the first frame's 1/60, the full second after it and the second that ended as
    // the pointer arrived.
    EXPECT_NEAR(*t->remaining, 6.0 - 2.0 - 1.0 / 60, 1e-6);
    // Of about 3.98 seconds this leaves 0.08, which the next step uses up.
    EXPECT_FALSE(rig.frame(*t, native, 3.9));
    EXPECT_TRUE(rig.frame(*t, native, 0.2));
}

TEST_F(ToastWindow, ButtonsShareTheRowAndOneCommandWins) {
    auto t = make(capture(7, true));
    rig.frame(*t, native);
    rig.frame(*t, native, 0.3);
    // "Edit" is left out because the thumbnail carries that label too, so a search by label and
    // role could find either. The width is a quarter of 338, as for four buttons above.
    for (std::string_view label : {"Copy", "Pin", "Copy Text"}) {
        const auto* b = node(label, gui::Role::Button);
        ASSERT_NE(b, nullptr) << label;
        EXPECT_FLOAT_EQ(b->rect.w, 84.5f) << label;
    }
    // The thumbnail and the Pin button activated in one frame: Pin, later in the order, wins.
    gui::Id thumb = 0, pin = 0;
    for (const auto& n : rig.last().a11y_nodes) {
        // The width of 96 is that of the thumbnail box and tells it from the "Edit" button, 84.5
        // wide.
        if (n.label == "Edit" && n.rect.w == 96) thumb = n.id;
        if (n.label == "Pin") pin = n.id;
    }
    ASSERT_TRUE(thumb && pin);
    rig.window(t->window_class()).push(gui::InputEvent::a11y_action(thumb, gui::A11yAction::Click));
    rig.window(t->window_class()).push(gui::InputEvent::a11y_action(pin, gui::A11yAction::Click));
    EXPECT_TRUE(rig.frame(*t, native));
    // The whole list is compared, so the thumbnail's command must not have been sent as well.
    EXPECT_EQ(rig.host.out, (std::vector<ShellCommand>{cmd::PinItem{7}}));
}

TEST_F(ToastWindow, CopyTextNeedsOcrAndDismissSendsNothing) {
    rig.host.ocr = false;
    auto t = make(capture(7, false));
    rig.frame(*t, native);
    rig.frame(*t, native, 0.3);
    const auto* copy_text = node("Copy Text", gui::Role::Button);
    ASSERT_NE(copy_text, nullptr);
    // Without text recognition the button stays in the row but is disabled, and the click on it
    // below neither closes the toast nor sends a command.
    EXPECT_FALSE(copy_text->state.enabled);
    rig.window(t->window_class()).push(gui::InputEvent::a11y_action(copy_text->id, gui::A11yAction::Click));
    EXPECT_FALSE(rig.frame(*t, native));
    const auto* dismiss = node("Dismiss", gui::Role::Button);
    ASSERT_NE(dismiss, nullptr);
    rig.window(t->window_class()).push(gui::InputEvent::a11y_action(dismiss->id, gui::A11yAction::Click));
    EXPECT_TRUE(rig.frame(*t, native));
    // Covers both clicks: the one on the disabled button and the dismissal.
    EXPECT_TRUE(rig.host.out.empty());
}

TEST_F(ToastWindow, HeaderFolderRevealsTheItem) {
    auto t = make({C::RecordingResult{9, "Recording Saved", "b", image(10, 10)}});
    rig.frame(*t, native);
    const auto* folder = node("Show in Folder", gui::Role::Button);
    ASSERT_NE(folder, nullptr);
    EXPECT_FLOAT_EQ(folder->rect.x, 380 - 36 - 30);
    rig.window(t->window_class()).push(gui::InputEvent::a11y_action(folder->id, gui::A11yAction::Click));
    // Choosing a header action closes the toast just as an action button does.
    EXPECT_TRUE(rig.frame(*t, native));
    EXPECT_EQ(rig.host.out, (std::vector<ShellCommand>{cmd::RevealItem{9}}));
}

}  // namespace
}  // namespace qm
