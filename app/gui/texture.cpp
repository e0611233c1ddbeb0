// Texture handles, the release queue and the manager.
#include "app/gui/texture.hpp"

#include <algorithm>

namespace qm::gui {

// Carries a texture from upload to release. Loading fills a slot shared by all copies of the
// handle; when the last copy goes, on any thread, the slot only queues its id, and collect later
// destroys it through the uploader. The slot shares ownership of the queue, so a handle may
// outlive the manager.
detail::TextureSlot::~TextureSlot() {
    if (!queue || id == 0) return;
    std::lock_guard lock(queue->mu);
    queue->ids.push_back(id);
}

const std::string& Texture::name() const {
    // Static, because the caller gets a reference even from an empty handle.
    static const std::string empty;
    return slot_ ? slot_->name : empty;
}

const TextureOptions& Texture::options() const {
    static const TextureOptions defaults;
    return slot_ ? slot_->options : defaults;
}

TextureManager::TextureManager() : queue_(std::make_shared<detail::ReleaseQueue>()) { freeing_.reserve(16); }

Texture TextureManager::load(std::string_view name, const Rgba& image, TextureOptions options) {
    return load_raw(name, image.width(), image.height(), image.data().data(), options);
}

Texture TextureManager::load_raw(std::string_view name, uint32_t width, uint32_t height, const uint8_t* pixels,
                                 TextureOptions options) {
    auto slot = std::make_shared<detail::TextureSlot>();
    // Made-up ids start at 1, as 0 stands for no texture.
    slot->id = uploader_ ? uploader_->create(width, height, pixels, options) : next_fake_id_++;
    slot->width = width;
    slot->height = height;
    slot->options = options;
    slot->name = std::string(name);
    // Set after create: if that throws, the slot dies without queueing anything.
    slot->queue = queue_;
    ++live_;
    Texture t;
    t.slot_ = std::move(slot);
    return t;
}

Texture TextureManager::load_part(std::string_view name, const Rgba& image, PxRect rect, TextureOptions options) {
    if (rect == PxRect{0, 0, int32_t(image.width()), int32_t(image.height())}) return load(name, image, options);
    Texture t = load_raw(name, uint32_t(rect.w), uint32_t(rect.h), nullptr, options);
    // The source starts rect.x * 4 bytes into its row (x = 10: byte 40), and the stride is the
    // whole image's width, so each step lands on the same column one row down.
    if (uploader_ && rect.w > 0 && rect.h > 0)
        uploader_->update(t.id(), 0, 0, uint32_t(rect.w), uint32_t(rect.h), image.row(uint32_t(rect.y)) + std::size_t(rect.x) * 4,
                          image.width());
    return t;
}

void TextureManager::update(const Texture& texture, uint32_t x, uint32_t y, const Rgba& patch) {
    if (!texture || texture.options().coverage || x >= texture.width() || y >= texture.height() || patch.empty()) return;
    // The check above keeps this unsigned subtraction from wrapping. At x = 90 in a texture 100
    // wide, a patch of 32 is cut to 10, while its stride stays 32.
    const uint32_t w = std::min(patch.width(), texture.width() - x);
    const uint32_t h = std::min(patch.height(), texture.height() - y);
    if (uploader_) uploader_->update(texture.id(), x, y, w, h, patch.data().data(), patch.width());
}

void TextureManager::replace(const Texture& texture, const uint8_t* pixels) {
    if (!texture || !pixels) return;
    if (uploader_) uploader_->replace(texture.id(), texture.width(), texture.height(), pixels, texture.options());
}

void TextureManager::collect() {
    {
        // The lock covers only the swap, so threads dropping handles never wait for the GPU work
        // below.
        std::lock_guard lock(queue_->mu);
        if (queue_->ids.empty()) return;
        freeing_.swap(queue_->ids);
    }
    for (uint64_t id : freeing_) {
        if (uploader_) uploader_->destroy(id);
        --live_;
    }
    // Must be empty before the next swap, which would otherwise put freed ids back in the queue;
    // the capacity is kept for reuse.
    freeing_.clear();
}

}  // namespace qm::gui
