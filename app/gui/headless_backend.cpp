// The headless backend: windows in memory, scripted input, recorded passes.
#include "app/gui/headless_backend.hpp"

#include <imgui.h>

#include <cstring>

namespace qm::gui {

HeadlessBackend::Window::Window(HeadlessBackend& backend, Id id, const ViewportDesc& desc)
    : backend_(backend), id_(id), desc_(desc) {
    backend_.windows_[id] = this;
    backend_.created_.push_back(id);
}

HeadlessBackend::Window::~Window() {
    backend_.windows_.erase(id_);
    backend_.destroyed_.push_back(id_);
}

void HeadlessBackend::Window::apply(const ViewportDesc& desc, const ViewportDesc&) {
    desc_ = desc;
    ++applied_;
}

WindowMetrics HeadlessBackend::Window::metrics() {
    return {desc_.inner_size.value_or(PtF{400, 300}), backend_.pixels_per_point_, {}, presented_};
}

bool HeadlessBackend::Window::take_close_request() {
    // As on the desktop: a window another client destroyed is a closed window.
    return gone_;
}

void HeadlessBackend::Window::click(PtF at, PointerButton b) {
    const double now = backend_.ctx_.time();
    queue_.push(InputEvent::moved(at));
    queue_.push_button(b, true, at, {}, now);
    queue_.push_button(b, false, at, {}, now);
}

void HeadlessBackend::Window::present(const PassOutput& out) {
    presented_ = true;
    if (!backend_.recording_) return;
    PassRecord r;
    r.viewport = out.viewport;
    r.frame = backend_.ctx_.frame_number();
    r.a11y_nodes = out.a11y_nodes;
    r.events = out.events;
    r.input = backend_.ctx_.input().events;
    r.close_requested = out.close_requested;
    r.text_input = out.text_input;
    if (out.draw_data) {
        r.draw_lists = out.draw_data->CmdListsCount;
        r.vertices = out.draw_data->TotalVtxCount;
        for (int i = 0; i < out.draw_data->CmdListsCount; ++i) r.draw_commands += out.draw_data->CmdLists[i]->CmdBuffer.Size;
    }
    backend_.passes_.push_back(std::move(r));
}

void HeadlessBackend::Window::park() {
    presented_ = false;
    queue_ = InputQueue{};
    ++parked_;
}

std::unique_ptr<NativeWindow> HeadlessBackend::create_window(Id id, const ViewportDesc& desc) {
    return std::make_unique<Window>(*this, id, desc);
}

HeadlessBackend::Window* HeadlessBackend::window(Id id) {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second;
}

namespace {
void make_opaque(std::vector<uint8_t>& pixels) {
    for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
}
}  // namespace

namespace {
// The pixels as the GPU samples them: a coverage texture is white with that alpha, an opaque
// one has alpha 255.
std::vector<uint8_t> as_sampled(uint32_t w, uint32_t h, const uint8_t* pixels, const TextureOptions& o) {
    std::vector<uint8_t> out(std::size_t(w) * h * 4);
    if (pixels && o.coverage) {
        for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
            std::memset(&out[i * 4], 255, 3);
            out[i * 4 + 3] = pixels[i];
        }
    } else if (pixels) {
        std::memcpy(out.data(), pixels, out.size());
    }
    if (o.opaque) make_opaque(out);
    return out;
}
}  // namespace

uint64_t HeadlessBackend::FakeTextures::create(uint32_t w, uint32_t h, const uint8_t* pixels, const TextureOptions& o) {
    live.emplace(next, Tex{w, h, as_sampled(w, h, pixels, o), o.opaque});
    return next++;
}

void HeadlessBackend::FakeTextures::replace(uint64_t tex, uint32_t w, uint32_t h, const uint8_t* pixels,
                                            const TextureOptions& o) {
    auto it = live.find(tex);
    if (it != live.end() && it->second.width == w && it->second.height == h) it->second.pixels = as_sampled(w, h, pixels, o);
}

void HeadlessBackend::FakeTextures::update(uint64_t tex, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                           const uint8_t* pixels, uint32_t stride) {
    auto it = live.find(tex);
    if (it == live.end()) return;
    for (uint32_t row = 0; row < h; ++row)
        std::memcpy(it->second.pixels.data() + (std::size_t(y + row) * it->second.width + x) * 4,
                    pixels + std::size_t(row) * stride * 4, std::size_t(w) * 4);
    if (it->second.opaque) make_opaque(it->second.pixels);
}

}  // namespace qm::gui
