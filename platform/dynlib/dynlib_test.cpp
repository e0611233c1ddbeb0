#include "platform/dynlib/dynlib.hpp"

#include <gtest/gtest.h>

// Defined by this program only: a library's look-up must never find it.
extern "C" double qm_dynlib_test_only_here(double x) { return x; }

namespace qm::dynlib {
namespace {

TEST(Library, FindsTheLibrarysOwnSymbolsOnly) {
    auto libm = Library::open("libm.so.6");
    ASSERT_TRUE(libm) << libm.error().to_string();
    auto* cosine = reinterpret_cast<double (*)(double)>(libm->symbol("cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(libm->symbol("qm_no_such_symbol"), nullptr);
    EXPECT_EQ(libm->symbol("qm_dynlib_test_only_here"), nullptr);
    // Opening it again gives the same library.
    auto again = Library::open("libm.so.6");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->symbol("cos"), libm->symbol("cos"));
}

TEST(Library, MissingLibraryIsTheLoadersError) {
    auto lib = Library::open("libqm-no-such-library.so.0");
    ASSERT_FALSE(lib);
    EXPECT_NE(lib.error().message().find("libqm-no-such-library.so.0"), std::string::npos) << lib.error().message();
}

TEST(LazyLibraries, OpenOnFirstLoadAndTryAgainAfterAFailure) {
    LazyLibraries maths("the maths library", {"libm.so.6"});
    ASSERT_TRUE(maths.load());
    auto* cosine = reinterpret_cast<double (*)(double)>(maths.resolve(0, "cos"));
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);

    // A set fails whole when one of its libraries is missing, naming the set and the library.
    LazyLibraries broken("Widgets", {"libm.so.6", "libqm-no-such-library.so.0"});
    const Status first = broken.load();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message().rfind("could not load Widgets (", 0), 0u) << first.error().message();
    EXPECT_NE(first.error().message().find("libqm-no-such-library.so.0"), std::string::npos);
    const Status again = broken.load();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), first.error().message());
    // Reaching a function of a set that could not be loaded, or one its library lacks, is a fault.
    EXPECT_DEATH(broken.resolve(0, "cos"), "cos called without Widgets");
    EXPECT_DEATH(maths.resolve(0, "qm_no_such_symbol"), "qm_no_such_symbol is missing from libm.so.6");
}

}  // namespace
}  // namespace qm::dynlib
