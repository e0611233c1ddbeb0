/*
 * Flattens ImGui draw data into bytes and compares them with the bytes of the last remembered
 * pass. The memo fills one buffer through draw_signature and swaps it with the other only when
 * something differs, so a repeated pass leaves the remembered state as it was.
 */
#include "app/gui/draw_signature.hpp"

#include <imgui.h>

#include <cstring>

namespace qm::gui {

namespace {

template <class T>
void put(std::vector<uint8_t>& out, const T& v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof(T));
}

void put_bytes(std::vector<uint8_t>& out, const void* data, std::size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + n);
}

}  // namespace

void draw_signature(const ImDrawData& d, std::vector<uint8_t>& out) {
    out.clear();
    put(out, d.DisplayPos.x);
    put(out, d.DisplayPos.y);
    put(out, d.DisplaySize.x);
    put(out, d.DisplaySize.y);
    put(out, d.FramebufferScale.x);
    put(out, d.FramebufferScale.y);
    put(out, d.CmdListsCount);
    for (int i = 0; i < d.CmdListsCount; ++i) {
        const ImDrawList& l = *d.CmdLists[i];
        // The count goes before the bytes, so data cannot shift between neighbouring buffers and
        // still give the same signature.
        put(out, l.VtxBuffer.Size);
        put_bytes(out, l.VtxBuffer.Data, std::size_t(l.VtxBuffer.Size) * sizeof(ImDrawVert));
        put(out, l.IdxBuffer.Size);
        put_bytes(out, l.IdxBuffer.Data, std::size_t(l.IdxBuffer.Size) * sizeof(ImDrawIdx));
        put(out, l.CmdBuffer.Size);
        for (const ImDrawCmd& c : l.CmdBuffer) {
            // Written field by field, so any padding inside ImDrawCmd stays out of the comparison.
            put(out, c.ClipRect);
            put(out, c.TextureId);
            put(out, c.VtxOffset);
            put(out, c.IdxOffset);
            put(out, c.ElemCount);
            put(out, c.UserCallback);
            put(out, c.UserCallbackData);
        }
    }
}

bool PresentMemo::unchanged(const ImDrawData& data, int w, int h, uint64_t textures) {
    draw_signature(data, next_);
    const bool same = valid_ && w == w_ && h == h_ && textures == textures_ && next_ == last_;
    if (!same) {
        // The old buffer becomes the next call's scratch space, which avoids a copy.
        last_.swap(next_);
        w_ = w;
        h_ = h;
        textures_ = textures;
        valid_ = true;
    }
    return same;
}

}  // namespace qm::gui
