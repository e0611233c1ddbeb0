/*
 * Checks both outcomes of loading: repeated loads succeed and a forwarded call yields FFmpeg's own
 * error text, while a failed open names the first bad library and stops there. The failure test
 * calls open_libraries with its own names, so the set kept by load_av is not involved.
 */
#include "record/av_library.hpp"

#include <gtest/gtest.h>

#include <string>

#include "record/reader.hpp"

namespace qm::av {
namespace {

TEST(AvLibrary, LoadsOnceAndForwardsToFfmpeg) {
    ASSERT_TRUE(load_av()) << load_av().error().to_string();
    ASSERT_TRUE(load_av());
    // A forwarded call reaches the library's function (not this definition again): FFmpeg's
    // own text for one of its error codes.
    auto probe = mfread::probe_duration("/nonexistent/quillmark-av-library-test.mp4");
    ASSERT_FALSE(probe);
    EXPECT_NE(probe.error().to_string().find("No such file or directory"), std::string::npos)
        << probe.error().to_string();
}

TEST(AvLibrary, LibraryThatCannotBeLoadedIsAClearError) {
    // The first name opens, the second fails and the third must not be tried, so the text may hold
    // the second name only.
    const std::string names[] = {"libm.so.6", "libqm-missing-av.so.0", "libqm-never-reached.so.0"};
    auto libs = detail::open_libraries(names);
    ASSERT_FALSE(libs);
    const std::string text = libs.error().to_string();
    EXPECT_EQ(text.rfind("could not load FFmpeg (libqm-missing-av.so.0: ", 0), 0u) << text;
    EXPECT_EQ(text.back(), ')') << text;
    EXPECT_EQ(text.find("never-reached"), std::string::npos) << text;

    const std::string present[] = {"libm.so.6"};
    auto one = detail::open_libraries(present);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), 1u);
}

}  // namespace
}  // namespace qm::av
