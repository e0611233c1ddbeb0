// The report text and the parsers of the system's own files.
#include "platform/system/sysinfo.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/base/num.hpp"

namespace qm::system {
namespace {

// Takes a view and returns a copy, so the result may outlive the text it came from. The lambda's
// unsigned char parameter matters: isspace is undefined for negative values, which bytes above
// 0x7F would be where char is signed.
std::string trim(std::string_view s) {
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// A value that is empty after trimming white space prints as "unknown"; any other prints as
// stored.
std::string shown(const std::string& v) { return trim(v).empty() ? "unknown" : v; }

// x rounded half away from zero and saturated to the signed 32-bit range; NaN gives 0.
int32_t rounded(double x) { return saturating_cast<int32_t>(std::round(x)); }

// Works byte by byte and serves comparisons only; the report prints names with their own capitals.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string system_info_text() { return collect_system_info().to_text(); }

// An empty version is the one text field of the first line that is not replaced by "unknown": it
// just leaves two spaces before "(build".
std::string SystemInfo::to_text() const {
    std::string out;
    out += fmt::format("OS: {} {} (build {})\n", shown(product_name), display_version, shown(build));
    out += fmt::format("CPU: {}\n", shown(processor));
    out += fmt::format("Memory: {} MB\n", memory);
    out += fmt::format("GPUs: {}\n", gpus.size());
    for (std::size_t i = 0; i < gpus.size(); ++i) {
        const auto& g = gpus[i];
        // Ids are padded to four hex digits, so device 0x46 prints as 0046, and ids that were not
        // found print as 0000:0000 with the vendor "other".
        out += fmt::format("  [{}] {} ({} {:04X}:{:04X}), driver {}, {} MB{}\n", i, shown(g.name),
                           sysinfo::vendor_label(g.vendor_id), g.vendor_id, g.device_id, shown(g.driver),
                           g.dedicated_memory, g.software ? ", software" : "");
    }
    out += fmt::format("Displays: {}\n", displays.size());
    for (const auto& d : displays) {
        // A scale of 1.25 prints as 125%. The rotation appears only when it is not 0, and the SDR
        // white level only for a display in HDR.
        out += fmt::format("  {}{}: {}x{} at ({}, {}), {}% scale, {} Hz{}, {}{}\n", d.device_name,
                           d.primary ? " (primary)" : "", d.rect.w, d.rect.h, d.rect.x, d.rect.y,
                           rounded(double(d.scale) * 100), d.refresh,
                           d.rotation != 0 ? fmt::format(", rotated {}", d.rotation) : std::string(),
                           d.hdr ? fmt::format("HDR (SDR white {} nits)", rounded(double(d.sdr_white))) : "SDR",
                           is_usb_display(d) ? ", USB display" : "");
        out += fmt::format("      monitor {}, {}, adapter {}\n", shown(d.monitor_name), shown(d.connection),
                           shown(d.adapter));
    }
    return out;
}

// The adapter is lowered first because its name comes from the driver in any case. The connection
// is matched as it stands, against the "indirect (virtual)" label that connection_label gives.
bool is_usb_display(const DisplayInfo& d) {
    const std::string adapter = lower(d.adapter);
    if (adapter.find("displaylink") != std::string::npos || adapter.find("usb") != std::string::npos) return true;
    return d.connection.find("indirect") != std::string::npos;
}

namespace sysinfo {

// Lines without a key or an equals sign are skipped, and a key that occurs twice keeps its last
// value.
std::map<std::string, std::string> parse_os_release(std::string_view text) {
    std::map<std::string, std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string line = trim(text.substr(pos, end - pos));
        // Steps over the line feed; after a last line without one, pos ends past the text and the
        // loop stops.
        pos = end + 1;
        if (line.empty() || line[0] == '#') continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        // The view points into line, which lives until the end of this round; a substr of the
        // string itself would be one more copy.
        std::string_view v = std::string_view(line).substr(eq + 1);
        std::string value;
        // A quoted value ends at the matching quote and the rest of the line is dropped; without a
        // closing quote it runs to the end of the line. Between single quotes a backslash is an
        // ordinary character.
        if (!v.empty() && (v.front() == '"' || v.front() == '\'')) {
            const char q = v.front();
            for (std::size_t i = 1; i < v.size() && v[i] != q; ++i) {
                // Inside double quotes a backslash keeps the next character.
                if (q == '"' && v[i] == '\\' && i + 1 < v.size()) ++i;
                value += v[i];
            }
        } else {
            value = std::string(v);
        }
        out[line.substr(0, eq)] = value;
    }
    return out;
}

// The kernel pads the key with a tab before the colon, so the key is trimmed before it is
// compared. The line is split at its first colon, so later colons stay in the model's name.
std::string cpu_model(std::string_view cpuinfo) {
    std::size_t pos = 0;
    while (pos < cpuinfo.size()) {
        std::size_t end = cpuinfo.find('\n', pos);
        if (end == std::string_view::npos) end = cpuinfo.size();
        const std::string_view line = cpuinfo.substr(pos, end - pos);
        pos = end + 1;
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && trim(line.substr(0, colon)) == "model name")
            return trim(line.substr(colon + 1));
    }
    return "";
}

uint64_t memory_mb(std::string_view meminfo) {
    const auto at = meminfo.find("MemTotal:");
    if (at == std::string_view::npos) return 0;
    uint64_t kb = 0;
    // Starts behind the 9 characters of "MemTotal:", skips blanks and stops at the unit:
    // "MemTotal: 16384000 kB" gives 16384000 and, divided by 1024, 16000 MB.
    for (std::size_t i = at + 9; i < meminfo.size() && meminfo[i] != '\n'; ++i) {
        const char c = meminfo[i];
        if (c >= '0' && c <= '9') {
            // Checked before multiplying, so that kb * 10 plus a digit can't wrap around; a number
            // this large counts as unreadable.
            if (kb > UINT64_MAX / 10 - 9) return 0;
            kb = kb * 10 + uint64_t(c - '0');
        } else if (c != ' ' && c != '\t') {
            break;
        }
    }
    return kb / 1024;
}

std::string connection_label(std::string_view output_name) {
    const std::string n = lower(output_name);
    const auto starts = [&](std::string_view p) { return n.rfind(p, 0) == 0; };
    if (starts("edp") || starts("lvds") || starts("dsi")) return "internal";
    if (starts("dp") || starts("displayport")) return "DisplayPort";
    if (starts("hdmi")) return "HDMI";
    if (starts("dvi")) return "DVI";
    if (starts("vga")) return "VGA";
    // is_usb_display looks for the word "indirect" in this label, so the two must change together.
    if (starts("virtual")) return "indirect (virtual)";
    return "other";
}

// The ids are PCI vendor ids, and some vendors have two. An id of 0, left when none was read,
// gives "other".
std::string vendor_label(uint32_t id) {
    switch (id) {
        case 0x1002:
        case 0x1022: return "AMD";
        case 0x10DE: return "NVIDIA";
        case 0x8086: return "Intel";
        case 0x1414: return "Microsoft";
        case 0x17CB:
        case 0x5143: return "Qualcomm";
        default: return "other";
    }
}

std::string edid_monitor_name(std::span<const uint8_t> edid) {
    // The base block is 128 bytes; with less, the fixed offsets below would read past the end.
    if (edid.size() < 128) return "";
    // Four 18-byte descriptors from byte 54; a display descriptor starts with three zero bytes
    // and its tag; 0xFC is the monitor name, up to 13 characters ended by a line feed.
    for (std::size_t d = 54; d + 18 <= 126; d += 18) {
        if (edid[d] != 0 || edid[d + 1] != 0 || edid[d + 2] != 0 || edid[d + 3] != 0xFC) continue;
        std::string name;
        // Byte 4 of the descriptor is skipped, so the text is bytes 5 to 17. Bytes outside
        // printable ASCII are dropped and the padding spaces trimmed. The first name descriptor
        // decides, even when its text turns out empty.
        for (std::size_t i = d + 5; i < d + 18 && edid[i] != '\n'; ++i)
            if (edid[i] >= 0x20 && edid[i] < 0x7F) name += char(edid[i]);
        return trim(name);
    }
    return "";
}

}  // namespace sysinfo
}  // namespace qm::system
