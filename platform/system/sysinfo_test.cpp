// The report layout and the parsers of the system's files.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/system/sysinfo.hpp"

namespace qm::system {
namespace {

// Pins the exact text of SystemInfo::to_text() and the results of the parsers in sysinfo, using
// fixed inputs so that the machine running the tests has no influence. The report tests fill a
// SystemInfo by hand and compare the text whole or search it for fragments. The parser tests pass
// file contents, output names, vendor ids and EDID bytes straight to the functions. Tests share no
// state: sample() builds a fresh value, with one fully described GPU and display and one of each
// that leaves values out.
SystemInfo sample() {
    SystemInfo s;
    s.product_name = "Debian GNU/Linux";
    s.display_version = "12 (bookworm)";
    s.build = "6.1.0-18-amd64";
    s.processor = "AMD Ryzen 7 5800X 8-Core Processor";
    s.memory = 32011;
    s.gpus = {{"NVIDIA GeForce RTX 3060", "535.154.5", 12288, 0x10DE, 0x2504, false},
              {"llvmpipe (LLVM 15.0.6, 256 bits)", "", 0, 0x1AF4, 0x10, true}};
    DisplayInfo a;
    a.device_name = "DP-1";
    a.monitor_name = "DELL U2720Q";
    a.adapter = "NVIDIA-0";
    a.connection = "DisplayPort";
    a.rect = {0, 0, 3840, 2160};
    a.scale = 1.5f;
    a.refresh = 60;
    a.primary = true;
    a.hdr = true;
    a.sdr_white = 200.4f;
    DisplayInfo b;
    b.device_name = "HDMI-1";
    b.rect = {3840, -200, 1080, 1920};
    b.scale = 1.25f;
    b.refresh = 75;
    b.rotation = 90;
    b.adapter = "DisplayLink USB";
    s.displays = {a, b};
    return s;
}

// The second GPU and display cover the fallbacks: an empty driver, monitor or connection prints as
// "unknown", and device 0x10 is padded to 0010. The scale 1.5 becomes 150%, and 200.4 nits becomes
// 200. HDMI-1 is called a USB display because of its adapter name alone.
TEST(SystemInfoText, FullReport) {
    EXPECT_EQ(sample().to_text(),
              "OS: Debian GNU/Linux 12 (bookworm) (build 6.1.0-18-amd64)\n"
              "CPU: AMD Ryzen 7 5800X 8-Core Processor\n"
              "Memory: 32011 MB\n"
              "GPUs: 2\n"
              "  [0] NVIDIA GeForce RTX 3060 (NVIDIA 10DE:2504), driver 535.154.5, 12288 MB\n"
              "  [1] llvmpipe (LLVM 15.0.6, 256 bits) (other 1AF4:0010), driver unknown, 0 MB, software\n"
              "Displays: 2\n"
              "  DP-1 (primary): 3840x2160 at (0, 0), 150% scale, 60 Hz, HDR (SDR white 200 nits)\n"
              "      monitor DELL U2720Q, DisplayPort, adapter NVIDIA-0\n"
              "  HDMI-1: 1080x1920 at (3840, -200), 125% scale, 75 Hz, rotated 90, SDR, USB display\n"
              "      monitor unknown, unknown, adapter DisplayLink USB\n");
}

// A product name or processor made only of blanks counts as missing. The empty display version
// prints as nothing, not as "unknown", which leaves two spaces before the build.
TEST(SystemInfoText, BlankValuesAndEmptyLists) {
    SystemInfo s;
    s.product_name = "  ";
    s.processor = "\t";
    EXPECT_EQ(s.to_text(),
              "OS: unknown  (build unknown)\n"
              "CPU: unknown\n"
              "Memory: 0 MB\n"
              "GPUs: 0\n"
              "Displays: 0\n");
    s.product_name = " Arch ";
    // The stored blanks around Arch add to the separators: one follows the space after "OS:", the
    // other precedes the two around the empty version, giving three.
    EXPECT_EQ(s.to_text().substr(0, 30), "OS:  Arch   (build unknown)\nCP") << "non-blank values print as stored";
}

TEST(SystemInfoText, ScaleAndNitsRoundingTable) {
    struct Case {
        float scale;
        float nits;
        std::string scale_text;
        std::string nits_text;
    };
    // 200.5 rounds up to 201. 1.005f is stored slightly below 1.005, so its percentage is just
    // under 100.5 and gives 100; multiplying in single precision would reach 100.5 and could give
    // 101. NaN becomes 0, and values too large for a 32-bit integer stop at its limits.
    const Case cases[] = {
        {1.0f, 80.0f, "100%", "80 nits"},       {1.25f, 200.5f, "125%", "201 nits"},
        {1.005f, 199.49f, "100%", "199 nits"},  {std::nanf(""), std::nanf(""), "0%", "0 nits"},
        {1e30f, -1e30f, "2147483647%", "-2147483648 nits"},
    };
    for (const auto& c : cases) {
        SystemInfo s;
        DisplayInfo d;
        d.device_name = "X";
        d.scale = c.scale;
        d.hdr = true;
        d.sdr_white = c.nits;
        s.displays = {d};
        const std::string t = s.to_text();
        // The leading comma and space stop "0%" from matching inside "100%".
        EXPECT_NE(t.find(", " + c.scale_text + " scale"), std::string::npos) << t;
        EXPECT_NE(t.find("SDR white " + c.nits_text), std::string::npos) << t;
    }
}

TEST(SystemInfoText, UsbDisplayTable) {
    struct Case {
        std::string adapter, connection;
        bool usb;
    };
    // The adapter matches on DisplayLink or on USB in mixed case. The connection is judged more
    // strictly: "DisplayPort over USB-C" and a bare "Indirect" don't count.
    const Case cases[] = {
        {"DisplayLink", "", true},          {"Generic USB adapter", "", true}, {"uSb", "", true},
        {"", "USB or indirect (wired)", true}, {"", "indirect (virtual)", true}, {"", "DisplayPort over USB-C", false},
        {"modesetting", "HDMI", false},     {"", "Indirect", false},
    };
    for (const auto& c : cases) {
        DisplayInfo d;
        d.adapter = c.adapter;
        d.connection = c.connection;
        EXPECT_EQ(is_usb_display(d), c.usb) << c.adapter << " / " << c.connection;
    }
}

TEST(SystemInfoParsers, OsReleaseCpuAndMemory) {
    // One text covers double, single and no quotes, escaped quotes inside a value, a comment, an
    // empty line and a line without "=", which must add no key.
    const auto f = sysinfo::parse_os_release(
        "# comment\nNAME=\"Debian GNU/Linux\"\nVERSION='12 (bookworm)'\nID=debian\nPRETTY=\"say \\\"hi\\\"\"\n\nBROKEN\n");
    EXPECT_EQ(f.at("NAME"), "Debian GNU/Linux");
    EXPECT_EQ(f.at("VERSION"), "12 (bookworm)");
    EXPECT_EQ(f.at("ID"), "debian");
    EXPECT_EQ(f.at("PRETTY"), "say \"hi\"");
    EXPECT_EQ(f.count("BROKEN"), 0u);

    EXPECT_EQ(sysinfo::cpu_model("processor\t: 0\nmodel name\t:  Intel(R) Core(TM) i7  \nflags : x\n"),
              "Intel(R) Core(TM) i7");
    EXPECT_EQ(sysinfo::cpu_model("processor : 0\n"), "");

    // 16314612 / 1024 is about 15932.2, reported as 15932. A missing MemTotal line gives 0, the
    // same result as a number too large to hold.
    EXPECT_EQ(sysinfo::memory_mb("MemTotal:       16314612 kB\nMemFree: 1 kB\n"), 15932u);
    EXPECT_EQ(sysinfo::memory_mb("MemFree: 1 kB\n"), 0u);
    EXPECT_EQ(sysinfo::memory_mb("MemTotal: 99999999999999999999999 kB\n"), 0u) << "overflow reads as unknown";
}

TEST(SystemInfoParsers, ConnectionAndVendorLabels) {
    // eDP-1 has to be recognised as internal although it contains "DP". The label for Virtual-1 is
    // one that UsbDisplayTable expects is_usb_display to accept.
    const std::pair<const char*, const char*> outputs[] = {
        {"eDP-1", "internal"}, {"LVDS1", "internal"}, {"DSI-1", "internal"}, {"DP-2", "DisplayPort"},
        {"DisplayPort-0", "DisplayPort"}, {"HDMI-A-0", "HDMI"}, {"DVI-I-1", "DVI"}, {"VGA-1", "VGA"},
        {"Virtual-1", "indirect (virtual)"}, {"screen", "other"},
    };
    for (auto [name, label] : outputs) EXPECT_EQ(sysinfo::connection_label(name), label) << name;
    const std::pair<uint32_t, const char*> vendors[] = {
        {0x1002, "AMD"}, {0x1022, "AMD"}, {0x10DE, "NVIDIA"}, {0x8086, "Intel"}, {0x1414, "Microsoft"},
        {0x17CB, "Qualcomm"}, {0x5143, "Qualcomm"}, {0x1AF4, "other"}, {0, "other"},
    };
    for (auto [id, label] : vendors) EXPECT_EQ(sysinfo::vendor_label(id), label) << id;
}

TEST(SystemInfoParsers, EdidMonitorName) {
    // The header and checksum stay zero, so the name must be found without them. Descriptors are
    // 18 bytes long and start at byte 54, which puts the second at 54 + 18 = 72.
    std::vector<uint8_t> edid(128, 0);
    // Descriptor 2 (byte 72) names the monitor; descriptor 1 is a range limit.
    edid[54 + 3] = 0xFD;
    // Byte 3 holds the tag, 0xFC for a monitor name, and the text fills the 13 bytes from byte 5.
    // It ends at the newline, so the padding blanks are not part of the result.
    const uint8_t name[] = {0, 0, 0, 0xFC, 0, 'D', 'E', 'L', 'L', ' ', 'U', '2', '7', '\n', ' ', ' ', ' ', ' '};
    std::copy(std::begin(name), std::end(name), edid.begin() + 72);
    EXPECT_EQ(sysinfo::edid_monitor_name(edid), "DELL U27");
    // A block shorter than 128 bytes and a full block without a name descriptor both give an empty
    // name.
    EXPECT_EQ(sysinfo::edid_monitor_name(std::vector<uint8_t>(100, 0)), "");
    EXPECT_EQ(sysinfo::edid_monitor_name(std::vector<uint8_t>(128, 0)), "");
}

}  // namespace
}  // namespace qm::system
