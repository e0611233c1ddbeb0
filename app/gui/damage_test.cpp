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

const auto tex = [](uintptr_t id) { return reinterpret_cast<ImTextureID>(id); };

// A backdrop image, a panel, the text sprite of width `w` and a caret at `caret_x`, with image
// 7 at version `v`.
struct Scene {
    float w = 40;
    float caret_x = 150;
    ImU32 panel = 0xff202020;
    ImVec2 panel_at{400, 300};
    bool extra = false;
    void operator()(ImDrawList& l) const {
        l.AddImage(tex(5), {0, 0}, {640, 480});
        l.AddRectFilled(panel_at, {panel_at.x + 100, panel_at.y + 50}, panel, 6);
        if (extra) l.AddRectFilled({20, 20}, {30, 30}, 0xff00ff00);
        l.AddImage(tex(7), {100, 100}, {100 + w, 120});
        l.AddLine({caret_x, 100}, {caret_x, 120}, 0xffffffff, 2);
        l.AddRectFilled({500, 20}, {600, 60}, 0xff0000ff);
    }
};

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
        const auto ver = [&](uint64_t t) { return t == 7 ? version : 1; };
        EXPECT_FALSE(d.update(f.frame(c.before), ver)) << c.name << ": nothing remembered";
        version = c.version_after;
        const std::optional<RectF> r = d.update(f.frame(c.after), ver);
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

TEST(DamageTracker, TheSamePassDamagesNothingAndLostPixelsAreDrawnWhole) {
    Frames f;
    DamageTracker d;
    const auto ver = [](uint64_t) { return uint64_t(1); };
    EXPECT_FALSE(d.update(f.frame(Scene{}), ver));
    const std::optional<RectF> same = d.update(f.frame(Scene{}), ver);
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->w <= 0 || same->h <= 0);
    d.forget();
    EXPECT_FALSE(d.update(f.frame(Scene{}), ver)) << "after forget";
    EXPECT_TRUE(d.update(f.frame(Scene{}), ver));
    ImGui::GetIO().DisplaySize = {800, 600};
    EXPECT_FALSE(d.update(f.frame(Scene{}), ver)) << "another size";
}

}  // namespace
}  // namespace qm::gui
