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

}  // namespace
}  // namespace qm::dynlib
