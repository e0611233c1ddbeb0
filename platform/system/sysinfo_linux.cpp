// Collecting the system facts on Linux: os-release and the kernel release, /proc for the
// processor and memory, the OpenGL renderer (through GLX, with Mesa's renderer query for its ids
// and memory) and the PCI graphics devices of /sys, and XRandR for every display's mode,
// rotation, connector and monitor name.
// GLX's headers use Xlib's Status macro, so they come before xlib.hpp, which undoes it.
#include <GL/gl.h>
#include <GL/glx.h>
#include <GL/glxext.h>

#include "platform/x11/xlib.hpp"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/capture/monitors.hpp"
#include "platform/system/sysinfo.hpp"
#include "platform/x11/x11.hpp"

namespace qm::system {
namespace {

// Reads to the end of the stream instead of asking for the size, since files in /proc report a
// size of 0. A file that can't be opened gives an empty string, which callers treat as a missing
// fact.
std::string read_text(const std::filesystem::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Base 16 accepts the "0x" prefix of the sysfs files and stops at the line feed: "0x8086\n" gives
// 0x8086. A missing file gives 0.
uint32_t read_hex(const std::filesystem::path& p) {
    const std::string t = read_text(p);
    return t.empty() ? 0 : uint32_t(std::strtoul(t.c_str(), nullptr, 16));
}

// The renderer of an OpenGL context on the display: one entry, or none without a display or GLX.
std::optional<GpuInfo> gl_renderer(Display* d) {
    int n = 0;
    const int attrs[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, None};
    // Xlib's default handler ends the process on an X error, so the trap is set before the first
    // GLX request and lives until the function returns.
    x11::ErrorTrap trap(d);
    GLXFBConfig* configs = glXChooseFBConfig(d, DefaultScreen(d), attrs, &n);
    if (!configs || n == 0) {
        if (configs) XFree(configs);
        return std::nullopt;
    }
    // A context needs a drawable to become current; a pbuffer of one pixel serves without showing
    // a window.
    const int pb_attrs[] = {GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None};
    GLXPbuffer pb = glXCreatePbuffer(d, configs[0], pb_attrs);
    GLXContext ctx = glXCreateNewContext(d, configs[0], GLX_RGBA_TYPE, nullptr, True);
    // Frees only the array; the pbuffer and the context made from its first entry stay valid.
    XFree(configs);
    std::optional<GpuInfo> out;
    if (ctx && pb && glXMakeContextCurrent(d, pb, pb, ctx)) {
        x11::keep_gl_driver_loaded();
        GpuInfo g;
        // glGetString answers only while a context is current and may return null, which becomes
        // an empty string.
        const auto str = [](GLenum e) {
            const auto* s = reinterpret_cast<const char*>(glGetString(e));
            return std::string(s ? s : "");
        };
        g.name = str(GL_RENDERER);
        // The OpenGL version string stands in for the driver until the Mesa query below can give
        // the plain version.
        g.driver = str(GL_VERSION);
        using QueryFn = Bool (*)(int, unsigned int*);
        // Looked up at run time because the function is a Mesa extension; without it the ids and
        // the memory stay 0.
        auto query = reinterpret_cast<QueryFn>(
            glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXQueryCurrentRendererIntegerMESA")));
        // Three elements, because the version query writes three values; the other queries here
        // write one.
        unsigned v[3] = {0, 0, 0};
        if (query) {
            // Renderers without a PCI device (software ones) report all bits set.
            if (query(GLX_RENDERER_VENDOR_ID_MESA, v) && v[0] != 0xFFFFFFFF) g.vendor_id = v[0];
            if (query(GLX_RENDERER_DEVICE_ID_MESA, v) && v[0] != 0xFFFFFFFF) g.device_id = v[0];
            // Memory shared with the processor is not the device's own.
            unsigned unified = 0;
            // If this query fails, unified stays 0 and the memory is reported as dedicated.
            query(GLX_RENDERER_UNIFIED_MEMORY_ARCHITECTURE_MESA, &unified);
            if (!unified && query(GLX_RENDERER_VIDEO_MEMORY_MESA, v)) g.dedicated_memory = v[0];
            if (query(GLX_RENDERER_ACCELERATED_MESA, v)) g.software = v[0] == 0;
            if (query(GLX_RENDERER_VERSION_MESA, v)) g.driver = fmt::format("{}.{}.{}", v[0], v[1], v[2]);
        }
        const std::string lname = g.name;
        // Mesa's software renderers are also known by name, for when the query is absent. This can
        // only set the flag, never clear one that the query has set.
        if (lname.find("llvmpipe") != std::string::npos || lname.find("softpipe") != std::string::npos ||
            lname.find("swrast") != std::string::npos)
            g.software = true;
        out = std::move(g);
        // The context is released first, as GLX puts off destroying one that is still current.
        glXMakeContextCurrent(d, None, None, nullptr);
    }
    // Either one can be null when its creation failed, and then the other still has to be
    // destroyed.
    if (ctx) glXDestroyContext(d, ctx);
    if (pb) glXDestroyPbuffer(d, pb);
    // X errors arrive later than the requests that caused them, so this comes after the last
    // request and before the trap ends.
    trap.sync_error();
    return out;
}

// PCI graphics devices known to the kernel's DRM layer.
std::vector<GpuInfo> drm_devices() {
    std::vector<GpuInfo> out;
    std::error_code ec;
    std::vector<std::filesystem::path> cards;
    // With the error code, a missing directory yields no entries instead of an exception.
    for (const auto& e : std::filesystem::directory_iterator("/sys/class/drm", ec)) {
        const std::string n = e.path().filename().string();
        // Keeps "card0" and leaves out its connectors, such as "card0-HDMI-A-1", and the render
        // nodes, such as "renderD128".
        if (n.rfind("card", 0) == 0 && n.find('-') == std::string::npos) cards.push_back(e.path());
    }
    // Directory order is unspecified; sorting keeps the report the same from run to run. The order
    // is by text, so card10 comes before card2.
    std::sort(cards.begin(), cards.end());
    for (const auto& c : cards) {
        const auto dev = c / "device";
        GpuInfo g;
        g.vendor_id = read_hex(dev / "vendor");
        g.device_id = read_hex(dev / "device");
        // A device without a readable vendor id is left out. So no entry of this list has vendor
        // 0, which the comparison in collect_system_info relies on.
        if (g.vendor_id == 0) continue;
        // The entry is a link to the driver's directory, and the last part of its target is the
        // driver's name. The call clears ec on success, so a failure on one card doesn't carry
        // over to the next.
        const auto driver = std::filesystem::read_symlink(dev / "driver", ec);
        if (!ec) {
            g.driver = driver.filename().string();
            // Many modules have no version file; then the name stands alone. Otherwise the first
            // line of the file follows it after a space.
            const std::string version = read_text("/sys/module/" + g.driver + "/version");
            if (!version.empty()) g.driver += " " + version.substr(0, version.find('\n'));
        }
        const std::string vram = read_text(dev / "mem_info_vram_total");
        // The file counts bytes, and shifting by 20 makes MB: 8589934592 gives 8192. Drivers that
        // don't provide the file leave 0.
        if (!vram.empty()) g.dedicated_memory = std::strtoull(vram.c_str(), nullptr, 10) >> 20;
        out.push_back(std::move(g));
    }
    return out;
}

// What RandR tells about one display. Each fact is read on its own and keeps its default when its
// request fails, so one failure doesn't lose the others.
struct OutputFacts {
    uint32_t refresh = 0;
    uint32_t rotation = 0;
    std::string connection;
    std::string monitor_name;
    std::string adapter;
};

// The facts of the first output of the RandR monitor named by `name_atom`.
std::optional<OutputFacts> output_facts(Display* d, Atom name_atom) {
    const Window root = DefaultRootWindow(d);
    int count = 0;
    // True asks for active monitors only. A monitor can span several outputs; the first one stands
    // for it.
    XRRMonitorInfo* mons = XRRGetMonitors(d, root, True, &count);
    RROutput output = 0;
    for (int i = 0; i < count; ++i)
        if (mons[i].name == name_atom && mons[i].noutput > 0) output = mons[i].outputs[0];
    if (mons) XRRFreeMonitors(mons);
    if (!output) return std::nullopt;
    // The "Current" request returns what the server already knows; the plain one may probe the
    // hardware again, which is slow.
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, root);
    if (!res) return std::nullopt;
    OutputFacts f;
    if (XRROutputInfo* oi = XRRGetOutputInfo(d, res, output)) {
        f.connection = sysinfo::connection_label(std::string(oi->name, std::size_t(oi->nameLen)));
        // An output that is switched off has no CRTC, so its refresh rate and rotation stay 0.
        if (XRRCrtcInfo* ci = oi->crtc ? XRRGetCrtcInfo(d, res, oi->crtc) : nullptr) {
            for (int m = 0; m < res->nmode; ++m) {
                const XRRModeInfo& mode = res->modes[m];
                // The rate is the pixel clock over the total pixels of a frame, blanking included:
                // 148500000 / (2200 * 1125) = 60 Hz, and 59.94 rounds to 60. Modes with a zero
                // total are skipped, as they would divide by zero.
                if (mode.id == ci->mode && mode.hTotal && mode.vTotal)
                    f.refresh = uint32_t(std::lround(double(mode.dotClock) / (double(mode.hTotal) * mode.vTotal)));
            }
            // The low four bits hold the rotation; the bits above them are reflections, which are
            // not reported.
            switch (ci->rotation & 0xF) {
                case RR_Rotate_90: f.rotation = 90; break;
                case RR_Rotate_180: f.rotation = 180; break;
                case RR_Rotate_270: f.rotation = 270; break;
                default: f.rotation = 0;
            }
            XRRFreeCrtcInfo(ci);
        }
        XRRFreeOutputInfo(oi);
    }
    // The monitor's own name from its EDID.
    const Atom edid = XInternAtom(d, RR_PROPERTY_RANDR_EDID, True);
    if (edid != None) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        // The length counts 32-bit units, so up to 1024 bytes are read, beyond the 128 of the base
        // block. With format 8, items is the number of bytes. The data is freed below even when
        // these checks reject it.
        if (XRRGetOutputProperty(d, output, edid, 0, 256, False, False, AnyPropertyType, &type, &format, &items,
                                 &after, &data) == Success &&
            data && format == 8)
            f.monitor_name = sysinfo::edid_monitor_name({data, items});
        if (data) XFree(data);
    }
    // The graphics device driving the output.
    if (XRRProviderResources* pr = XRRGetProviderResources(d, root)) {
        // Stops at the first provider that lists the output and has a name.
        for (int p = 0; p < pr->nproviders && f.adapter.empty(); ++p) {
            XRRProviderInfo* pi = XRRGetProviderInfo(d, res, pr->providers[p]);
            if (!pi) continue;
            for (int o = 0; o < pi->noutputs; ++o)
                if (pi->outputs[o] == output) f.adapter = pi->name ? pi->name : "";
            XRRFreeProviderInfo(pi);
        }
        XRRFreeProviderResources(pr);
    }
    // Freed last, because the provider requests above still use it.
    XRRFreeScreenResources(res);
    return f;
}

}  // namespace

// Each source is read on its own, so a missing file or display leaves its facts at their defaults
// and the rest is still collected.
SystemInfo collect_system_info() {
    SystemInfo info;
    std::string os = read_text("/etc/os-release");
    if (os.empty()) os = read_text("/usr/lib/os-release");
    const auto fields = sysinfo::parse_os_release(os);
    const auto field = [&](const char* k) {
        auto it = fields.find(k);
        return it == fields.end() ? std::string() : it->second;
    };
    info.product_name = field("NAME");
    info.display_version = field("VERSION");
    // Some distributions have no VERSION, only the shorter VERSION_ID.
    if (info.display_version.empty()) info.display_version = field("VERSION_ID");
    utsname u{};
    if (uname(&u) == 0) info.build = u.release;
    info.processor = sysinfo::cpu_model(read_text("/proc/cpuinfo"));
    info.memory = sysinfo::memory_mb(read_text("/proc/meminfo"));

    // Kept open to the end of the function, as the display loop asks it again. Without a display
    // it is empty, and both the renderer and the RandR facts are passed over.
    auto conn = x11::Connection::open();
    if (conn) {
        // Added before the DRM devices, so that when there is a renderer it is gpus[0], the entry
        // they are compared with.
        if (auto g = gl_renderer(conn->get())) info.gpus.push_back(std::move(*g));
    }
    for (auto& g : drm_devices()) {
        // The card that OpenGL renders on is also in the DRM list; equal ids mean it is already
        // reported. A software renderer with ids of 0 matches none of them, so the real cards are
        // still listed after it.
        const bool same = !info.gpus.empty() && info.gpus[0].vendor_id == g.vendor_id &&
                          info.gpus[0].device_id == g.device_id;
        if (!same) info.gpus.push_back(std::move(g));
    }

    for (const auto& m : monitors::list_monitors()) {
        DisplayInfo d;
        d.device_name = m.name;
        d.rect = m.rect;
        d.scale = m.scale;
        d.primary = m.primary;
        const auto hdr = monitors::hdr_state_for_device(m.name);
        d.hdr = hdr.hdr;
        d.sdr_white = hdr.sdr_white_nits;
        if (conn) {
            x11::ErrorTrap trap(conn->get());
            // The monitor's handle is used as the atom of its RandR name, by which output_facts
            // finds it. If the monitor is gone by now, the display is still listed, with the facts
            // set above.
            if (auto f = output_facts(conn->get(), Atom(m.handle))) {
                d.refresh = f->refresh;
                d.rotation = f->rotation;
                d.connection = f->connection;
                d.monitor_name = f->monitor_name;
                d.adapter = f->adapter;
            }
            // Called while this display's trap still lives, so that late errors of its requests
            // are not left for the next one.
            trap.sync_error();
        }
        info.displays.push_back(std::move(d));
    }
    return info;
}

}  // namespace qm::system
