// A pass that draws the same as the last presented one is told apart from one that changes any
// vertex, index, clip rectangle, texture, size or texture content.
#include <gtest/gtest.h>

#include <imgui.h>

#include <functional>

#include "app/gui/draw_signature.hpp"
#include "app/gui/test_frames.hpp"

namespace qm::gui {
namespace {

using test::Frames;

TEST(PresentMemo, OnlyAChangedPassIsPresented) {
    Frames f;
    PresentMemo memo;
    // The inner lambda captures by value because it outlives this call's parameters.
    const auto rect = [](ImU32 col, ImTextureID tex = nullptr, float x = 10) {
        return [=](ImDrawList& l) {
            l.AddRectFilled({x, 10}, {100, 50}, col);
            if (tex) l.AddImage(tex, {200, 200}, {300, 300});
        };
    };
    // Nothing is remembered yet, so the first pass counts as changed whatever it draws.
    EXPECT_FALSE(memo.unchanged(f.frame(rect(0xff0000ff)), 640, 480, 1)) << "the first pass";
    EXPECT_TRUE(memo.unchanged(f.frame(rect(0xff0000ff)), 640, 480, 1)) << "the same pass again";
    // Each case is compared with the one before it, so their order matters: the framebuffer case
    // repeats texture 8 and moves only the width, 640 to 641, and the next moves only the texture
    // generation, 1 to 2.
    struct Case {
        const char* name;
        std::function<void(ImDrawList&)> draw;
        int w;
        uint64_t textures;
    } cases[] = {
        {"a colour", rect(0xff00ff00), 640, 1},
        {"a position", rect(0xff0000ff, nullptr, 11), 640, 1},
        {"a texture", rect(0xff0000ff, reinterpret_cast<ImTextureID>(7)), 640, 1},
        {"another texture", rect(0xff0000ff, reinterpret_cast<ImTextureID>(8)), 640, 1},
        {"the framebuffer's size", rect(0xff0000ff, reinterpret_cast<ImTextureID>(8)), 641, 1},
        {"a texture's pixels", rect(0xff0000ff, reinterpret_cast<ImTextureID>(8)), 641, 2},
        {"a clip rectangle",
         [](ImDrawList& l) {
             l.PushClipRect({0, 0}, {50, 50});
             l.AddRectFilled({10, 10}, {100, 50}, 0xff0000ff);
             l.PopClipRect();
         },
         641, 2},
    };
    for (const Case& c : cases) {
        // The first call must see the change and remember it; the second proves that it was
        // remembered.
        EXPECT_FALSE(memo.unchanged(f.frame(c.draw), c.w, 480, c.textures)) << c.name;
        EXPECT_TRUE(memo.unchanged(f.frame(c.draw), c.w, 480, c.textures)) << c.name << ", again";
    }
    memo.forget();
    // Repeats the last case with the same width and generation, so only forget() can make the
    // result false.
    EXPECT_FALSE(memo.unchanged(f.frame(cases[6].draw), 641, 480, 2)) << "the window lost its pixels";
}

}  // namespace
}  // namespace qm::gui
