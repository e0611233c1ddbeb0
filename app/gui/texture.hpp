// Textures of the GUI: images with premultiplied alpha uploaded once and updated in parts.
// Handles are shared and free their texture when the last one goes; a handle dropped on another
// thread only queues the texture, which the GUI thread frees at the start of its next frame
// (the GPU is touched on the GUI thread only).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/image/rgba.hpp"

namespace qm::gui {

struct TextureOptions {
    enum class Filter : uint8_t { Linear, Nearest };
    enum class Wrap : uint8_t { Clamp, Repeat, Mirror };
    Filter magnification = Filter::Linear;
    Filter minification = Filter::Linear;
    Wrap wrap = Wrap::Clamp;
    // The alpha bytes are ignored: every pixel is drawn fully opaque (a screenshot whose
    // alpha the capture left undefined), with no pass over the pixels to set it.
    bool opaque = false;
    // One byte a pixel, the alpha of a white texture (a glyph atlas): it samples as white with
    // that alpha and takes a quarter of RGBA's memory. Such a texture is made whole once;
    // updates leave it alone.
    bool coverage = false;
    friend bool operator==(const TextureOptions&, const TextureOptions&) = default;
};

// The GPU side of textures, given by the backend. All calls come from the GUI thread. Pixels
// are RGBA8 rows of `stride` pixels, or one byte a pixel for a coverage texture.
class TextureUploader {
public:
    virtual ~TextureUploader() = default;
    virtual uint64_t create(uint32_t width, uint32_t height, const uint8_t* pixels, const TextureOptions& options) = 0;
    virtual void update(uint64_t texture, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                        const uint8_t* pixels, uint32_t stride) = 0;
    // The whole content of a texture made by `create` with the same size and options, in the
    // form `create` takes.
    virtual void replace(uint64_t texture, uint32_t width, uint32_t height, const uint8_t* pixels,
                         const TextureOptions& options) = 0;
    virtual void destroy(uint64_t texture) = 0;
};

namespace detail {
struct ReleaseQueue {
    std::mutex mu;
    std::vector<uint64_t> ids;
};
struct TextureSlot {
    uint64_t id = 0;
    uint32_t width = 0, height = 0;
    TextureOptions options;
    std::string name;
    std::shared_ptr<ReleaseQueue> queue;
    ~TextureSlot();
};
}  // namespace detail

// A shared texture handle; empty when default-made.
class Texture {
public:
    Texture() = default;
    explicit operator bool() const { return slot_ != nullptr; }
    uint64_t id() const { return slot_ ? slot_->id : 0; }
    // The id as ImGui's texture id (ImTextureID is void*).
    void* imgui_id() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(id())); }
    uint32_t width() const { return slot_ ? slot_->width : 0; }
    uint32_t height() const { return slot_ ? slot_->height : 0; }
    const std::string& name() const;
    const TextureOptions& options() const;

private:
    friend class TextureManager;
    std::shared_ptr<detail::TextureSlot> slot_;
};

class TextureManager {
public:
    TextureManager();
    // The backend's uploader; without one (tests with no GPU) textures get ids and no pixels.
    void set_uploader(TextureUploader* uploader) { uploader_ = uploader; }

    // GUI thread only. `image` holds premultiplied RGBA.
    Texture load(std::string_view name, const Rgba& image, TextureOptions options = {});
    Texture load_raw(std::string_view name, uint32_t width, uint32_t height, const uint8_t* pixels,
                     TextureOptions options = {});
    // The part `rect` of `image` (premultiplied, or any alpha with `options.opaque`), taken
    // straight from the image's rows: no copy of the part is made first. `rect` lies inside
    // the image.
    Texture load_part(std::string_view name, const Rgba& image, PxRect rect, TextureOptions options = {});
    // Replaces the pixels of `texture` from (x, y) with `patch`; parts outside the texture are
    // cut. A coverage texture is left as it is.
    void update(const Texture& texture, uint32_t x, uint32_t y, const Rgba& patch);
    // Replaces the whole content of `texture` with `pixels` in the form it was made from (one
    // byte a pixel for a coverage texture, else RGBA): the texture keeps its id and its memory.
    void replace(const Texture& texture, const uint8_t* pixels);

    // Frees the textures whose last handle went away (on any thread). GUI thread.
    void collect();
    // Textures created and not yet freed.
    std::size_t live() const { return live_; }

private:
    TextureUploader* uploader_ = nullptr;
    std::shared_ptr<detail::ReleaseQueue> queue_;
    std::vector<uint64_t> freeing_;
    uint64_t next_fake_id_ = 1;
    std::size_t live_ = 0;
};

}  // namespace qm::gui
