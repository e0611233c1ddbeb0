// The early GPU device: on its own X connection, an OpenGL 3.3 core context on a 1 x 1
// pbuffer, made while the rest of the user interface starts, so that a machine without a
// usable OpenGL is known before the window loop begins and the adapter can be named in the log.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/result.hpp"

namespace qm::gpu_probe {

enum class DeviceType : std::uint8_t { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };
// "Cpu", "DiscreteGpu", ...
const char* device_type_name(DeviceType type);

struct AdapterInfo {
    std::string name;     // GL_RENDERER
    std::string vendor;   // GL_VENDOR
    std::string version;  // GL_VERSION
    DeviceType type = DeviceType::Other;
    std::int32_t max_texture_size = 0;
};

// The device type a renderer string names: Mesa's software renderers (llvmpipe, softpipe,
// swrast) are Cpu, virtual machines' renderers VirtualGpu; otherwise Other.
DeviceType device_type_of(std::string_view renderer);

// What the probe found.
struct ProbeOutcome {
    enum class Kind : std::uint8_t {
        NoAdapter,  // no display, or no GLX on it
        NoDevice,   // GLX, but no 3.3 core context, or textures below 8192 px
        Device,
    } kind = Kind::NoAdapter;
    AdapterInfo adapter;  // NoDevice (as far as it was read) and Device
    std::string error;    // NoAdapter and NoDevice
};

// Opens $DISPLAY on a connection of its own, makes the context current on a 1 x 1 pbuffer,
// reads the adapter and releases everything again.
ProbeOutcome probe_gl_device();

}  // namespace qm::gpu_probe
