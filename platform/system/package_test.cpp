// The packaged copy: the running executable looked up in a package database's file lists.
#include <gtest/gtest.h>

#include "core/testing/testing.hpp"
#include "platform/system/system.hpp"

namespace qm::system {
namespace {

TEST(Package, TheExecutableIsLookedUpInThePackageFileLists) {
    testing::TempDir info;
    testing::write_file(info / "quillmark.list", "/.\n/usr\n/usr/bin\n/usr/bin/quillmark\n/usr/bin/quillmark-app\n");
    testing::write_file(info / "libfoo1:amd64.list", "/usr/lib/x86_64-linux-gnu/libfoo.so.1\n/usr/local/bin/tool\n");
    testing::write_file(info / "tool.list", "/opt/tool/bin/tool\n");
    testing::write_file(info / "tool.md5sums", "0123 /usr/bin/other\n");
    struct Case {
        const char* executable;
        std::optional<std::string> package;
    };
    const Case cases[] = {
        {"/usr/bin/quillmark-app", "quillmark"},
        {"/usr/bin/../bin/quillmark", "quillmark"},
        {"/usr/lib/x86_64-linux-gnu/libfoo.so.1", "libfoo1"},
        {"/opt/tool/bin/tool", "tool"},
        {"/usr/bin/other", std::nullopt},           // only in a file that is no file list
        {"/usr/bin/quillmark-app2", std::nullopt},  // whole lines only
        {"/usr/local/bin/tool", std::nullopt},      // the administrator's, whatever a list says
        {"/home/me/build/bin/quillmark-app", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(package_listing(c.executable, info.path()), c.package) << c.executable;
    EXPECT_EQ(package_listing("/usr/bin/quillmark-app", info / "missing"), std::nullopt);
}

// The tests run from the build folder, which no package installed.
TEST(Package, ABuiltCopyIsNotPackaged) { EXPECT_EQ(package_family(), std::nullopt); }

}  // namespace
}  // namespace qm::system
