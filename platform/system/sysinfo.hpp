// The machine facts of the diagnostics report and the detailed log: the operating system and
// kernel, the processor, the memory, the graphics renderers and devices, and every display with
// its mode, scale, rotation, colour state and connection. Collecting never fails: a fact that
// cannot be read stays empty or 0 and the report shows "unknown" or 0.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/geom/geom.hpp"

namespace qm::system {

struct GpuInfo {
    std::string name;
    std::string driver;
    uint64_t dedicated_memory = 0;  // MB
    uint32_t vendor_id = 0;
    uint32_t device_id = 0;
    bool software = false;
};

struct DisplayInfo {
    std::string device_name;
    std::string monitor_name;
    std::string adapter;
    std::string connection;
    PxRect rect;
    float scale = 1.0f;
    uint32_t refresh = 0;   // Hz
    uint32_t rotation = 0;  // degrees
    float sdr_white = 80.0f;
    bool primary = false;
    bool hdr = false;
};

struct SystemInfo {
    std::string product_name;     // the distribution's NAME
    std::string display_version;  // its VERSION
    std::string build;            // the kernel release
    std::string processor;
    std::vector<GpuInfo> gpus;
    std::vector<DisplayInfo> displays;
    uint64_t memory = 0;  // MB

    // The fixed-format report, every line ended by a line feed.
    std::string to_text() const;
};

SystemInfo collect_system_info();
// The facts collected now, as the report's text.
std::string system_info_text();

// The display is driven over USB or by an indirect display driver.
bool is_usb_display(const DisplayInfo& display);

// The pieces of collecting that read text or bytes, kept apart so they can be checked on their own.
namespace sysinfo {
// KEY=value lines of os-release, with the file's quoting and escapes undone.
std::map<std::string, std::string> parse_os_release(std::string_view text);
// The first "model name" of /proc/cpuinfo, trimmed; empty when there is none.
std::string cpu_model(std::string_view cpuinfo);
// MemTotal of /proc/meminfo in MB; 0 when missing.
uint64_t memory_mb(std::string_view meminfo);
// The connection label of an XRandR output name ("HDMI-1" -> "HDMI", "eDP-1" -> "internal").
std::string connection_label(std::string_view output_name);
// "AMD", "NVIDIA", "Intel", "Microsoft", "Qualcomm" or "other".
std::string vendor_label(uint32_t vendor_id);
// The monitor name descriptor of an EDID block; empty when it has none.
std::string edid_monitor_name(std::span<const uint8_t> edid);
}  // namespace sysinfo

}  // namespace qm::system
