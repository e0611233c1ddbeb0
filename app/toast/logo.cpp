// The animated logo of the icon generator played into the GUI context's textures.
#include <map>

#include "app/icon_gen/logo_anim.hpp"
#include "app/toast/window_host.hpp"

namespace qm {

namespace {
// The player's texture sink over one GUI context: textures by the player's ids.
class LogoSink final : public logo_anim::Context {
public:
    explicit LogoSink(gui::Context& ctx) : ctx_(&ctx) {}
    void bind(gui::Context& ctx) { ctx_ = &ctx; }
    float pixels_per_point() override { return ctx_->input().pixels_per_point; }
    // The closure holds the context's repaint handle and not the sink, so it does not depend on
    // `ctx_` after a later `bind`.
    std::function<void()> repaint_handle() override {
        return [h = ctx_->repaint_handle()] { h->request_now(gui::RepaintCause::here("logo frame")); };
    }
    logo_anim::TextureId create_texture(std::string_view name, const logo_anim::ColorImage& image) override {
        gui::Texture t = ctx_->textures().load_raw(name, image.width, image.height, image.rgba.data());
        const logo_anim::TextureId id = t.id();
        textures_[id] = std::move(t);
        return id;
    }
    // An unknown id is ignored. Pixels are written in place only while the size matches; a new
    // size needs a new texture.
    void update_texture(logo_anim::TextureId id, const logo_anim::ColorImage& image) override {
        auto it = textures_.find(id);
        if (it == textures_.end()) return;
        if (it->second.width() != image.width || it->second.height() != image.height) {
            // Copied before the erase, which destroys the texture that owns the name. From here on
            // the map key can differ from the texture's own id, so look textures up by key.
            const std::string name = it->second.name();
            textures_.erase(it);
            gui::Texture t = ctx_->textures().load_raw(name, image.width, image.height, image.rgba.data());
            // The player keeps its id: map it to the new texture.
            textures_[id] = std::move(t);
            return;
        }
        ctx_->textures().update(it->second, 0, 0, Rgba::from_raw(image.width, image.height, image.rgba));
    }
    void free_texture(logo_anim::TextureId id) override { textures_.erase(id); }
    // Returns a copy of the stored texture object, or nothing for an id that was never created or
    // has been freed.
    std::optional<gui::Texture> texture(logo_anim::TextureId id) const {
        auto it = textures_.find(id);
        return it == textures_.end() ? std::nullopt : std::optional<gui::Texture>(it->second);
    }

private:
    gui::Context* ctx_;
    std::map<logo_anim::TextureId, gui::Texture> textures_;
};

struct LogoPlayer {
    std::shared_ptr<logo_anim::SharedState> state = logo_anim::new_clock();
    std::shared_ptr<LogoSink> sink;
};

// The player lives in the context's memory, so the clock state and the textures carry over from
// one call to the next. The lambda builds it on first use only.
LogoPlayer& player(gui::Context& ctx) {
    auto& p = ctx.memory().get_or_insert_with<LogoPlayer>(gui::make_id("quillmark.logo_anim.player"), [&] {
        return LogoPlayer{logo_anim::new_clock(), std::make_shared<LogoSink>(ctx)};
    });
    // The sink keeps a raw pointer, so it is pointed at the caller's context on every call, before
    // the animation code can use it.
    p.sink->bind(ctx);
    return p;
}
}  // namespace

// The animation code creates or updates textures through the sink and answers with an id, which is
// then looked up in the same sink. No id, or one the sink does not hold, gives no texture.
std::optional<gui::Texture> WindowHost::logo_texture(gui::Context& ctx, double phase) {
    LogoPlayer& p = player(ctx);
    auto id = logo_anim::current_texture(*p.state, *p.sink, phase);
    return id ? p.sink->texture(*id) : std::nullopt;
}

std::optional<gui::Texture> WindowHost::small_orb(gui::Context& ctx, double phase, uint32_t pixels) {
    LogoPlayer& p = player(ctx);
    auto id = logo_anim::paint_small_orb(*p.state, *p.sink, phase, pixels);
    return id ? p.sink->texture(*id) : std::nullopt;
}

bool WindowHost::animations_enabled() { return logo_anim::animations_enabled(); }

}  // namespace qm
