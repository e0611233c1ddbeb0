// The GLX probe.
#include "platform/gpu/gpu.hpp"

#include <string_view>

#include "platform/x11/x11.hpp"

// Xlib's macros (Status, None, Bool) come after every header of ours.
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

namespace qm::gpu_probe {

// Finds out whether the display offers a usable OpenGL 3.3 core context and describes its adapter.
// The probe goes from connection to GLX, configuration, context and pbuffer, then makes the
// context current to read its strings and limits. Each stage that fails fills in the error and
// returns what is known so far, releasing what was made. The outcome kind starts at NoAdapter,
// moves to NoDevice once a configuration is found, and becomes Device only after the last check.
const char* device_type_name(DeviceType type) {
    switch (type) {
        case DeviceType::IntegratedGpu: return "IntegratedGpu";
        case DeviceType::DiscreteGpu: return "DiscreteGpu";
        case DeviceType::VirtualGpu: return "VirtualGpu";
        case DeviceType::Cpu: return "Cpu";
        case DeviceType::Other: break;
    }
    return "Other";
}

// Looks for known fragments, case-sensitively, with software renderers first: "llvmpipe (LLVM
// 15.0.6, 256 bits)" gives Cpu. IntegratedGpu and DiscreteGpu are never returned; a physical card
// such as "AMD Radeon RX 6600" gives Other.
DeviceType device_type_of(std::string_view renderer) {
    for (std::string_view soft : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
        if (renderer.find(soft) != std::string_view::npos) return DeviceType::Cpu;
    for (std::string_view virt : {"virgl", "SVGA3D", "VirtualBox"})
        if (renderer.find(virt) != std::string_view::npos) return DeviceType::VirtualGpu;
    return DeviceType::Other;
}

namespace {

constexpr int kMinTextureSize = 8192;

using CreateContextAttribs = GLXContext (*)(Display*, GLXFBConfig, GLXContext, Bool, const int*);

std::string gl_string(GLenum name) {
    const auto* s = reinterpret_cast<const char*>(glGetString(name));
    // glGetString may return null, from which a std::string must not be built.
    return s ? s : "";
}

}  // namespace

ProbeOutcome probe_gl_device() {
    ProbeOutcome out;
    auto conn = x11::Connection::open();
    if (!conn) {
        out.error = conn.error().to_string();
        return out;
    }
    Display* dpy = conn->get();
    int error_base = 0, event_base = 0;
    if (!glXQueryExtension(dpy, &error_base, &event_base)) {
        out.error = "the display has no GLX";
        return out;
    }
    const int fb_attrs[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_RED_SIZE, 8,
                            GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(dpy, DefaultScreen(dpy), fb_attrs, &count);
    if (!configs || count == 0) {
        if (configs) XFree(configs);
        out.error = "no GLX frame-buffer configuration with pbuffers";
        return out;
    }
    // XFree releases only the array, so the chosen handle stays valid.
    const GLXFBConfig config = configs[0];
    XFree(configs);

    out.kind = ProbeOutcome::Kind::NoDevice;
    auto create = reinterpret_cast<CreateContextAttribs>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
    if (!create) {
        out.error = "GLX cannot create OpenGL 3.3 core contexts";
        return out;
    }
    const int ctx_attrs[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 3,
                             GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB, None};
    GLXContext ctx = nullptr;
    GLXPbuffer pbuffer = 0;
    {
        // X errors arrive later than the call that caused them, and Xlib's default handler would
        // end the process. The trap is asked for them before either result is trusted, since a
        // non-null context can still belong to a failed request.
        x11::ErrorTrap trap(dpy);
        ctx = create(dpy, config, nullptr, True, ctx_attrs);
        const int pb_attrs[] = {GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None};
        if (ctx) pbuffer = glXCreatePbuffer(dpy, config, pb_attrs);
        if (const int code = trap.sync_error(); code != 0 || !ctx || !pbuffer) {
            out.error = "no OpenGL 3.3 core context: " + (code ? x11::error_text(dpy, code) : std::string("refused"));
            if (pbuffer) glXDestroyPbuffer(dpy, pbuffer);
            if (ctx) glXDestroyContext(dpy, ctx);
            return out;
        }
    }
    if (!glXMakeContextCurrent(dpy, pbuffer, pbuffer, ctx)) {
        out.error = "the OpenGL 3.3 core context cannot be made current";
    } else {
        x11::keep_gl_driver_loaded();
        out.adapter.name = gl_string(GL_RENDERER);
        out.adapter.vendor = gl_string(GL_VENDOR);
        out.adapter.version = gl_string(GL_VERSION);
        out.adapter.type = device_type_of(out.adapter.name);
        GLint size = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
        out.adapter.max_texture_size = size;
        // With a limit of 4096 the kind stays NoDevice, yet the adapter fields are already filled
        // in and can be logged beside the error.
        if (size < kMinTextureSize)
            out.error = "textures up to " + std::to_string(size) + " px, " + std::to_string(kMinTextureSize) + " needed";
        else
            out.kind = ProbeOutcome::Kind::Device;
        // Released before the destroy calls, because GLX puts off destroying a context while it is
        // current.
        glXMakeContextCurrent(dpy, None, None, nullptr);
    }
    glXDestroyPbuffer(dpy, pbuffer);
    glXDestroyContext(dpy, ctx);
    return out;
}

}  // namespace qm::gpu_probe
