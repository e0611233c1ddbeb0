// The GL side of the GLFW windows: textures, the check after a swap, premultiplied blending.
#define GL_GLEXT_PROTOTYPES
#include <GLFW/glfw3.h>

#include "app/gui/glfw_gl.hpp"

#include <functional>

#include <fmt/format.h>

#include "app/gui/glfw_backend.hpp"
#include "core/base/log.hpp"

namespace qm::gui {

namespace {
// Uploads textures, sets the blending for premultiplied images and turns GPU trouble into GpuFault
// reports. GlTextures keeps the caller's texture binding across create, update and replace, and
// stamps each of these changes with a number from one rising counter, so a holder of a texture id
// can tell that its content changed. The check after a swap asks for a context reset first and
// reads GL errors only when none is found. Faults go to one process-wide handler, or to the log
// while none is set.
constexpr std::string_view kLog = "quillmark::gui";

std::function<void(const GpuFault&)>& fault_handler() {
    static std::function<void(const GpuFault&)> handler;
    return handler;
}

// An empty std::function tests false, so setting an empty handler brings the logging back.
void report_fault(GpuFault fault) {
    if (auto& h = fault_handler()) h(fault);
    else log::error(kLog, "GPU fault: {}", fault.text);
}

}  // namespace

bool& gl::robust_contexts() {
    static bool robust = true;
    return robust;
}

void gl::check_gpu_after_swap() {
    using ResetStatus = GLenum (*)();
    // Looked up once, on the first call, which needs a current context; a null result skips the
    // reset query for good.
    static const auto reset_status = reinterpret_cast<ResetStatus>(glfwGetProcAddress("glGetGraphicsResetStatusARB"));
    if (robust_contexts() && reset_status) {
        switch (reset_status()) {
            // A reset ends the check here, leaving the pending GL errors unread.
            case 0x8253: report_fault({GpuFault::Kind::Reset, "Guilty", "the context caused a GPU reset"}); return;
            case 0x8254: report_fault({GpuFault::Kind::Reset, "Innocent", "a GPU reset hit the context"}); return;
            case 0x8255: report_fault({GpuFault::Kind::Reset, "Unknown", "the GPU was reset"}); return;
            default: break;
        }
    }
    // GL may hold several error flags and each call clears one; the bound ends the loop even if
    // the errors never run out.
    for (int i = 0; i < 8; ++i) {
        const GLenum e = glGetError();
        if (e == GL_NO_ERROR) return;
        if (e == GL_OUT_OF_MEMORY)
            report_fault({GpuFault::Kind::OutOfMemory, "OutOfMemory", "GL_OUT_OF_MEMORY"});
        else
            report_fault({GpuFault::Kind::Other, "Error", fmt::format("GL error {:#x}", e)});
    }
}


void gl::premultiplied_blend(const ImDrawList*, const ImDrawCmd*) {
    // The source colour already carries its alpha, so it is added unscaled: 128 of premultiplied
    // half white over a blue of 255 gives 128 + 127 = 255.
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

void set_gpu_fault_handler(std::function<void(const GpuFault&)> handler) { fault_handler() = std::move(handler); }

namespace gl {

uint64_t GlTextures::create(uint32_t width, uint32_t height, const uint8_t* pixels, const TextureOptions& o) {
    ensure_context();
    GLint last = 0;
    // The binding is put back at the end, so an upload between draws does not change what the
    // caller has bound.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &last);
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    auto filter = [](TextureOptions::Filter f) { return f == TextureOptions::Filter::Nearest ? GL_NEAREST : GL_LINEAR; };
    const GLint wrap = o.wrap == TextureOptions::Wrap::Repeat   ? GL_REPEAT
                       : o.wrap == TextureOptions::Wrap::Mirror ? GL_MIRRORED_REPEAT
                                                                : GL_CLAMP_TO_EDGE;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter(o.minification));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter(o.magnification));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    // Rows are tightly packed. At GL's default alignment of 4, a coverage image 5 pixels wide
    // would be read as 8 bytes a row.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (o.coverage) {
        // One channel, read as the alpha of white.
        static constexpr GLint kWhiteWithAlpha[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, kWhiteWithAlpha);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, GLsizei(width), GLsizei(height), 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
    } else {
        // An opaque texture has no alpha to store: sampling it gives 1.
        glTexImage2D(GL_TEXTURE_2D, 0, o.opaque ? GL_RGB8 : GL_RGBA8, GLsizei(width), GLsizei(height), 0,
                     GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    }
    glBindTexture(GL_TEXTURE_2D, GLuint(last));
    // The counter never restarts: a texture at version 3 is destroyed (counter 4), and a new one
    // that gets the same id has version 5.
    versions_[t] = ++generation_;
    return t;
}
void GlTextures::update(uint64_t texture, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                    const uint8_t* pixels, uint32_t stride) {
    write_pixels(texture, x, y, width, height, pixels, stride, GL_RGBA);
}
void GlTextures::replace(uint64_t texture, uint32_t width, uint32_t height, const uint8_t* pixels,
                     const TextureOptions& o) {
    // Only the content is replaced: the storage keeps its size from create, so the new image must
    // fit it, and of the options just the coverage flag is read.
    write_pixels(texture, 0, 0, width, height, pixels, width, o.coverage ? GL_RED : GL_RGBA);
}
void GlTextures::destroy(uint64_t texture) {
    ensure_context();
    const GLuint t = GLuint(texture);
    glDeleteTextures(1, &t);
    versions_.erase(texture);
    ++generation_;
}
uint64_t GlTextures::version(uint64_t texture) const {
    const auto it = versions_.find(texture);
    return it == versions_.end() ? 0 : it->second;
}

void GlTextures::write_pixels(uint64_t texture, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                          const uint8_t* pixels, uint32_t stride, unsigned format) {
    ensure_context();
    GLint last = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &last);
    glBindTexture(GL_TEXTURE_2D, GLuint(texture));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The row length counts pixels, not bytes: a part 10 wide taken from an RGBA image with stride
    // 100 skips 360 bytes between rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(stride));
    glTexSubImage2D(GL_TEXTURE_2D, 0, GLint(x), GLint(y), GLsizei(width), GLsizei(height), format,
                    GL_UNSIGNED_BYTE, pixels);
    // Pixel store settings outlast the call, and a leftover row length would skew later uploads
    // that expect packed rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, GLuint(last));
    versions_[texture] = ++generation_;
}
void GlTextures::ensure_context() {
    // A context that is already current stays, since textures are shared between the windows'
    // contexts.
    if (!glfwGetCurrentContext() && root_) glfwMakeContextCurrent(root_);
}

}  // namespace gl
}  // namespace qm::gui
