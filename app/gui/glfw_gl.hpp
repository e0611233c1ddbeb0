// The GL side of the GLFW windows: the texture uploader, the check for a GPU reset or GL
// error after each swap, and the blending of premultiplied images.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "app/gui/texture.hpp"

struct GLFWwindow;
struct ImDrawList;
struct ImDrawCmd;

namespace qm::gui::gl {

// Contexts lose themselves on a GPU reset when the driver offers it (decided by the root window
// and kept for every window that shares its objects).
bool& robust_contexts();

// After a swap: a reset of the context, then the pending GL errors, each reported.
void check_gpu_after_swap();

// Draw callback for premultiplied images; ImGui's reset callback restores its own blending.
void premultiplied_blend(const ImDrawList*, const ImDrawCmd*);

// Textures made in the root window's context (made current when no context is), shared by all.
class GlTextures : public TextureUploader {
public:
    explicit GlTextures(GLFWwindow*& root) : root_(root) {}
    uint64_t create(uint32_t width, uint32_t height, const uint8_t* pixels, const TextureOptions& o) override;
    void update(uint64_t texture, uint32_t x, uint32_t y, uint32_t width, uint32_t height, const uint8_t* pixels,
                uint32_t stride) override;
    void replace(uint64_t texture, uint32_t width, uint32_t height, const uint8_t* pixels,
                 const TextureOptions& o) override;
    void destroy(uint64_t texture) override;
    // The generation of a texture's last change (0 for one made elsewhere): a reused id gets a
    // new one.
    uint64_t version(uint64_t texture) const;

private:
    // Writes rows of `stride` pixels of `format` into a part of `texture`.
    void write_pixels(uint64_t texture, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                      const uint8_t* pixels, uint32_t stride, unsigned format);
    void ensure_context();
    GLFWwindow*& root_;
    uint64_t generation_ = 0;
    std::unordered_map<uint64_t, uint64_t> versions_;
};

}  // namespace qm::gui::gl
