// The Print key takeover of Xfce's shortcuts: a real xfconfd, started by a private session bus
// when first called, with its configuration in a temporary folder.
#include <gio/gio.h>
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/testing/testing.hpp"
#include "platform/keys/printscreen_takeover.hpp"
#include "platform/testing/session_bus.hpp"

namespace qm::system {
namespace {

constexpr PrintChords P = print_chord(0), SP = print_chord(kPrintShift), AP = print_chord(kPrintAlt);

GVariant* call(const char* dest, const char* path, const char* iface, const char* method, GVariant* args,
               GError** err = nullptr) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariant* r = g_dbus_connection_call_sync(bus, dest, path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                              20000, nullptr, err);
    g_object_unref(bus);
    return r;
}

bool xfconf_runs() {
    GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                       g_variant_new("(s)", "org.xfce.Xfconf"));
    gboolean owned = FALSE;
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
    return owned;
}

void set(const std::string& property, const char* value) {
    GError* err = nullptr;
    GVariant* r = call("org.xfce.Xfconf", "/org/xfce/Xfconf", "org.xfce.Xfconf", "SetProperty",
                       g_variant_new("(ssv)", "xfce4-keyboard-shortcuts", property.c_str(), g_variant_new_string(value)),
                       &err);
    ASSERT_TRUE(r) << err->message;
    g_variant_unref(r);
}

// Every shortcut of the channel, by accelerator.
std::map<std::string, std::string> shortcuts() {
    std::map<std::string, std::string> out;
    GVariant* r = call("org.xfce.Xfconf", "/org/xfce/Xfconf", "org.xfce.Xfconf", "GetAllProperties",
                       g_variant_new("(ss)", "xfce4-keyboard-shortcuts", "/commands/custom"));
    if (!r) return out;
    GVariantIter* it = nullptr;
    const gchar* name = nullptr;
    GVariant* value = nullptr;
    g_variant_get(r, "(a{sv})", &it);
    while (g_variant_iter_next(it, "{&sv}", &name, &value)) {
        out[std::string(name).substr(std::string("/commands/custom/").size())] = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
    }
    g_variant_iter_free(it);
    g_variant_unref(r);
    return out;
}

// The system-wide layer of the channel, as a distribution installs it: shortcuts that a reset
// of the user's value brings back.
void write_system_channel(const std::filesystem::path& sys, const std::map<std::string, std::string>& shortcuts) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<channel name=\"xfce4-keyboard-shortcuts\" version=\"1.0\">\n"
        "  <property name=\"commands\" type=\"empty\">\n"
        "    <property name=\"custom\" type=\"empty\">\n";
    for (const auto& [accel, command] : shortcuts) {
        gchar* a = g_markup_escape_text(accel.c_str(), -1);
        gchar* c = g_markup_escape_text(command.c_str(), -1);
        xml += fmt::format("      <property name=\"{}\" type=\"string\" value=\"{}\"/>\n", a, c);
        g_free(a);
        g_free(c);
    }
    xml += "    </property>\n  </property>\n</channel>\n";
    const auto dir = sys / "xfce4/xfconf/xfce-perchannel-xml";
    std::filesystem::create_directories(dir);
    testing::write_file(dir / "xfce4-keyboard-shortcuts.xml", xml);
}

TEST(XfconfTakeover, TheHotkeysChordsAreTakenWhereXfconfRunsAndComeBackWhenTheLastHolderLetsGo) {
    testing::TempDir dir;
    testing::ScopedEnv appdata("APPDATA", (dir / "data").string());
    testing::ScopedEnv profile("QUILLMARK_PROFILE", std::nullopt);
    // The bus and the xfconfd it starts inherit these.
    testing::ScopedEnv config_home("XDG_CONFIG_HOME", (dir / "config").string());
    testing::ScopedEnv config_dirs("XDG_CONFIG_DIRS", (dir / "sys").string());
    // Print and Shift+Print are bound system-wide; the user has a Shift+Print of their own.
    write_system_channel(dir / "sys", {{"Print", "xfce4-screenshooter -f"}, {"<Shift>Print", "xfce4-screenshooter -r"}});
    testing::PrivateSessionBus bus;
    ASSERT_TRUE(bus.ok());
    const TakeoverHomes xfconf_only{{}, true};

    auto r = set_printscreen_takeover(true, P | AP, xfconf_only);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_FALSE(*r);
    EXPECT_FALSE(xfconf_runs()) << "a desktop without xfconf does not get it started";

    const std::map<std::string, std::string> users = {{"<Alt>Print", "xfce4-screenshooter -w"},
                                                      {"<Shift>Print", "my-region-tool"},
                                                      {"<Primary><Alt>t", "exo-open --launch TerminalEmulator"}};
    for (const auto& [accel, command] : users) set("/commands/custom/" + accel, command.c_str());
    ASSERT_TRUE(xfconf_runs());
    auto before = users;
    before["Print"] = "xfce4-screenshooter -f";
    ASSERT_EQ(shortcuts(), before);

    // A taken chord holds an empty command of the user's, which Xfce does not bind, whether the
    // system-wide channel has a value for it or not.
    r = set_printscreen_takeover(true, P | AP, xfconf_only);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_TRUE(*r);
    auto taken = before;
    taken["Print"] = "";
    taken["<Alt>Print"] = "";
    EXPECT_EQ(shortcuts(), taken);
    {
        testing::ScopedEnv work("QUILLMARK_PROFILE", "work");
        r = set_printscreen_takeover(true, P | SP, xfconf_only);
        ASSERT_TRUE(r.ok()) << r.error().to_string();
    }
    taken["<Shift>Print"] = "";
    EXPECT_EQ(shortcuts(), taken);

    // While taken, the user binds Alt+Print to a tool of their own.
    set("/commands/custom/<Alt>Print", "my-tool");
    r = set_printscreen_takeover(false, 0, xfconf_only);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_FALSE(*r) << "the other profile still holds Print and Shift+Print";
    {
        testing::ScopedEnv work("QUILLMARK_PROFILE", "work");
        r = set_printscreen_takeover(false, 0, xfconf_only);
        ASSERT_TRUE(r.ok()) << r.error().to_string();
        EXPECT_TRUE(*r);
    }
    // Print is the system-wide binding again, Shift+Print the user's own.
    auto after = before;
    after["<Alt>Print"] = "my-tool";
    EXPECT_EQ(shortcuts(), after);
    EXPECT_FALSE(std::filesystem::exists(takeover_file()));
}

}  // namespace
}  // namespace qm::system
