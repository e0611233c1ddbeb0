// The area a pass changes: the boxes of the primitives that differ from the remembered pass,
// never the parts that only moved in the lists.
#include <gtest/gtest.h>

#include <imgui.h>

#include <functional>

#include "app/gui/damage.hpp"
#include "app/gui/test_frames.hpp"

namespace qm::gui {
namespace {

using test::Frames;

// The tracker uses a texture handle just as a number to hash, so made-up ids will do.
const auto tex = [](uintptr_t id) { return reinterpret_cast<ImTextureID>(id); };

// A backdrop image, a panel, the text sprite of width `w` and a caret at `caret_x`, with image
// 7 at version `v`.
struct Scene {
    float w = 40;
    float caret_x = 150;
    ImU32 panel = 0xff202020;
    ImVec2 panel_at{400, 300};
    // Drawn between the panel and the sprite, so that the shapes after it move down the lists
    // without changing themselves.
    bool extra = false;
    void operator()(ImDrawList& l) const {
        l.AddImage(tex(5), {0, 0}, {640, 480});
        l.AddRectFilled(panel_at, {panel_at.x + 100, panel_at.y + 50}, panel, 6);
        if (extra) l.AddRectFilled({20, 20}, {30, 30}, 0xff00ff00);
        l.AddImage(tex(7), {100, 100}, {100 + w, 120});
        l.AddLine({caret_x, 100}, {caret_x, 120}, 0xffffffff, 2);
        // The same in every scene, this last shape gives the compared passes a common end.
        l.AddRectFilled({500, 20}, {600, 60}, 0xff0000ff);
    }
};

// Each case draws two scenes through a new tracker and bounds the damage from both sides. Exact
// boxes are not asserted, since anti-aliased edges may reach slightly past a shape: the panel
// spans 400 to 500 across, and its damage has to stay within 399 to 501 and cover at least 402 to
// 498.
TEST(DamageTracker, OnlyWhatDiffersIsRedrawn) {
    struct Case {
        const char* name;
        Scene before, after;
        uint64_t version_after;
        RectF within;  // the damage lies inside this box ...
        RectF covers;  // ... and covers this one
    };
    const Scene base;
    Scene typed = base;
    typed.w = 52;
    typed.caret_x = 162;
    Scene recoloured = base;
    recoloured.panel = 0xff303030;
    Scene moved = base;
    moved.panel_at = {410, 300};
    Scene added = base;
    added.extra = true;
    // The moved panel shows the union of old and new place: 400 to 500 and 410 to 510 give 400 to
    // 510, inside the allowed 399 to 511. In the typed case the sprite grows to 152 and the caret
    // goes from 150 to 162, so one box holds both.
    const Case cases[] = {
        {"a letter typed: the sprite and the caret", base, typed, 1, {98, 98, 68, 24}, {100, 100, 52, 20}},
        {"a panel's colour", base, recoloured, 1, {399, 299, 102, 52}, {402, 302, 96, 46}},
        {"a panel moved: both places", base, moved, 1, {399, 299, 112, 52}, {402, 302, 106, 46}},
        {"a shape added ahead of others", base, added, 1, {19, 19, 12, 12}, {20, 20, 10, 10}},
        {"a texture's pixels", base, base, 2, {99, 99, 42, 22}, {100, 100, 40, 20}},
    };
    for (const Case& c : cases) {
        Frames f;
        DamageTracker d;
        uint64_t version = 1;
        // Reads `version` by reference, so raising it between the two updates is seen by the
        // second. Image 7 alone changes; if the backdrop's version rose too, the damage would be
        // the whole 640 x 480.
        const auto ver = [&](uint64_t t) { return t == 7 ? version : 1; };
        EXPECT_FALSE(d.update(f.frame(c.before), ver)) << c.name << ": nothing remembered";
        version = c.version_after;
        const std::optional<RectF> r = d.update(f.frame(c.after), ver);
        // Stops here on nullopt, because the checks below dereference the result.
        ASSERT_TRUE(r) << c.name;
        EXPECT_GE(r->x, c.within.x) << c.name;
        EXPECT_GE(r->y, c.within.y) << c.name;
        EXPECT_LE(r->x + r->w, c.within.x + c.within.w) << c.name;
        EXPECT_LE(r->y + r->h, c.within.y + c.within.h) << c.name;
        EXPECT_LE(r->x, c.covers.x) << c.name;
        EXPECT_LE(r->y, c.covers.y) << c.name;
        EXPECT_GE(r->x + r->w, c.covers.x + c.covers.w) << c.name;
        EXPECT_GE(r->y + r->h, c.covers.y + c.covers.h) << c.name;
    }
}

// Any change of a vertex, a clip rectangle, a texture, its pixels or the framebuffer's scale is
// drawn; the same pass again draws nothing.
TEST(DamageTracker, OnlyAChangedPassDrawsAnything) {
    Frames f;
    DamageTracker d;
    const auto rect = [](ImU32 col, ImTextureID t = nullptr, float x = 10) {
        return [=](ImDrawList& l) {
            l.AddRectFilled({x, 10}, {100, 50}, col);
            if (t) l.AddImage(t, {200, 200}, {300, 300});
        };
    };
    // Nullopt means the whole window is drawn, so it counts as drawing; just an empty rectangle
    // does not.
    const auto drawn = [](const std::optional<RectF>& r) { return !r || (r->w > 0 && r->h > 0); };
    // Gives every texture the same version, so a raised number marks all of them as changed.
    const auto at = [](uint64_t v) { return [v](uint64_t) { return v; }; };
    EXPECT_TRUE(drawn(d.update(f.frame(rect(0xff0000ff)), at(1)))) << "the first pass";
    EXPECT_FALSE(drawn(d.update(f.frame(rect(0xff0000ff)), at(1)))) << "the same pass again";
    // The order matters: one tracker runs through all the cases, and each is compared with the
    // pass left by the case before it. The case for a texture's pixels therefore keeps scale 2 and
    // texture 8, so that the version alone differs.
    struct Case {
        const char* name;
        std::function<void(ImDrawList&)> draw;
        float scale;
        uint64_t version;
    } cases[] = {
        {"a colour", rect(0xff00ff00), 1, 1},
        {"a position", rect(0xff0000ff, nullptr, 11), 1, 1},
        {"a texture", rect(0xff0000ff, tex(7)), 1, 1},
        {"another texture", rect(0xff0000ff, tex(8)), 1, 1},
        {"the framebuffer's scale", rect(0xff0000ff, tex(8)), 2, 1},
        {"a texture's pixels", rect(0xff0000ff, tex(8)), 2, 2},
        {"a clip rectangle",
         [](ImDrawList& l) {
             // The rectangle reaches to 100 but is cut at 50, so the clip enters both the hash and
             // the box.
             l.PushClipRect({0, 0}, {50, 50});
             l.AddRectFilled({10, 10}, {100, 50}, 0xff0000ff);
             l.PopClipRect();
         },
         2, 2},
    };
    for (const Case& c : cases) {
        // Set before the frame is built, since ImGui copies the scale into the draw data. A new
        // scale makes the passes incomparable, and the result is nullopt.
        ImGui::GetIO().DisplayFramebufferScale = {c.scale, c.scale};
        EXPECT_TRUE(drawn(d.update(f.frame(c.draw), at(c.version)))) << c.name;
        EXPECT_FALSE(drawn(d.update(f.frame(c.draw), at(c.version)))) << c.name << ", again";
    }
    d.forget();
    // Index 6 is the clip case, the last pass drawn, at the same scale and version, so the
    // forgetting alone makes it draw.
    EXPECT_TRUE(drawn(d.update(f.frame(cases[6].draw), at(2)))) << "the window lost its pixels";
    ImGui::GetIO().DisplayFramebufferScale = {1, 1};
}

TEST(DamageTracker, TheSamePassDamagesNothingAndLostPixelsAreDrawnWhole) {
    Frames f;
    DamageTracker d;
    const auto ver = [](uint64_t) { return uint64_t(1); };
    EXPECT_FALSE(d.update(f.frame(Scene{}), ver));
    const std::optional<RectF> same = d.update(f.frame(Scene{}), ver);
    // An unchanged pass gives a rectangle that is present but empty, unlike the nullopt of a pass
    // with nothing to compare to.
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->w <= 0 || same->h <= 0);
    d.forget();
    EXPECT_FALSE(d.update(f.frame(Scene{}), ver)) << "after forget";
    EXPECT_TRUE(d.update(f.frame(Scene{}), ver));
    // The primitives stay the same, yet the display size is compared too, so the pass is drawn
    // whole.
    ImGui::GetIO().DisplaySize = {800, 600};
    EXPECT_FALSE(d.update(f.frame(Scene{}), ver)) << "another size";
}

}  // namespace
}  // namespace qm::gui
