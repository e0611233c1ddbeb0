// A window backend with no display and no GPU, for tests: real ImGui passes over the built font
// atlas, input scripted per window, and a record of what every pass produced.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/gui/viewport.hpp"

namespace qm::gui {

// What one pass of one viewport produced.
struct PassRecord {
    Id viewport = 0;
    uint64_t frame = 0;
    std::vector<A11yNode> a11y_nodes;
    std::vector<WidgetEvent> events;
    std::vector<InputEvent> input;  // the events the pass received
    std::optional<TextInputArea> text_input;
    bool close_requested = false;
    int draw_lists = 0;
    int draw_commands = 0;
    int vertices = 0;
};

class HeadlessBackend : public WindowBackend {
public:
    class Window : public NativeWindow {
    public:
        Window(HeadlessBackend& backend, Id id, const ViewportDesc& desc);
        ~Window() override;
        void apply(const ViewportDesc& desc, const ViewportDesc& previous) override;
        InputQueue& queue() override { return queue_; }
        WindowMetrics metrics() override;
        bool take_close_request() override;
        void present(const PassOutput& output) override;
        void park() override;
        bool gone() const override { return gone_; }
        // Another client destroys the window.
        void destroy_from_outside() { gone_ = true; }

        // Scripted input and close requests.
        void push(const InputEvent& e) { queue_.push(e); }
        void click(PtF at, PointerButton b = PointerButton::Primary);
        void request_close() { queue_.push_close(); }

        Id id() const { return id_; }
        const ViewportDesc& desc() const { return desc_; }
        int applied() const { return applied_; }
        int parked() const { return parked_; }

    private:
        HeadlessBackend& backend_;
        Id id_;
        ViewportDesc desc_;
        InputQueue queue_;
        bool presented_ = false;  // on screen from its first presented pass
        int applied_ = 0;
        int parked_ = 0;
        bool gone_ = false;
    };

    explicit HeadlessBackend(Context& ctx) : ctx_(ctx) {}
    std::unique_ptr<NativeWindow> create_window(Id id, const ViewportDesc& desc) override;
    TextureUploader* uploader() override { return &textures_; }

    // The live window of a viewport, or null.
    Window* window(Id id);
    // Every pass so far, in order.
    const std::vector<PassRecord>& passes() const { return passes_; }
    void clear_passes() { passes_.clear(); }
    // Whether passes are recorded (on by default); off, a pass allocates nothing here.
    void set_recording(bool on) { recording_ = on; }
    // The pixels per point every window reports (1 by default).
    void set_pixels_per_point(float ppp) { pixels_per_point_ = ppp; }
    // Ids of the windows created and destroyed so far, in order.
    const std::vector<Id>& created() const { return created_; }
    const std::vector<Id>& destroyed() const { return destroyed_; }

    // The fake GPU: textures by id with their pixels.
    struct FakeTextures : TextureUploader {
        struct Tex {
            uint32_t width, height;
            std::vector<uint8_t> pixels;  // as sampled: an opaque texture's alpha is 255
            bool opaque = false;
        };
        std::map<uint64_t, Tex> live;
        uint64_t next = 1;
        uint64_t create(uint32_t w, uint32_t h, const uint8_t* pixels, const TextureOptions&) override;
        void update(uint64_t tex, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint8_t* pixels,
                    uint32_t stride) override;
        void replace(uint64_t tex, uint32_t w, uint32_t h, const uint8_t* pixels, const TextureOptions& o) override;
        void destroy(uint64_t tex) override { live.erase(tex); }
    };
    FakeTextures& fake_textures() { return textures_; }

private:
    Context& ctx_;
    std::map<Id, Window*> windows_;
    std::vector<PassRecord> passes_;
    std::vector<Id> created_, destroyed_;
    FakeTextures textures_;
    bool recording_ = true;
    float pixels_per_point_ = 1.0f;
};

}  // namespace qm::gui
