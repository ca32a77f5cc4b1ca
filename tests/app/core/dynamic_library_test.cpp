/*
 * Checks loading, symbol lookup, error text and handle ownership of the library wrapper, with the
 * C maths library as a real library whose functions are known.
 */
#include "app/core/dynamic_library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

namespace orv {
namespace {

TEST(DynamicLibrary, AMissingLibraryGivesTheLoadersText)
{
    DynamicLibrary lib = DynamicLibrary::open("/nonexistent/libnothing.so");
    EXPECT_FALSE(lib.isOpen());
    EXPECT_NE(lib.error().find("libnothing.so"), std::string::npos) << lib.error();
    // A null handle passed on to dlsym can search the whole program, where cos may well exist, so
    // a closed library has to answer null itself.
    EXPECT_EQ(lib.symbol<void*>("cos"), nullptr);
}

TEST(DynamicLibrary, LooksUpSymbolsAndReportsMissingOnes)
{
    DynamicLibrary lib = DynamicLibrary::open("libm.so.6");
    ASSERT_TRUE(lib.isOpen()) << lib.error();
    EXPECT_TRUE(lib.error().empty());
    auto cosine = lib.symbol<double (*)(double)>("cos");
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.5), std::cos(0.5));

    EXPECT_EQ(lib.symbol<void*>("no_such_function_here"), nullptr);
    EXPECT_NE(lib.error().find("no_such_function_here"), std::string::npos) << lib.error();
    // A later good lookup clears the error.
    EXPECT_NE(lib.symbol<void*>("sin"), nullptr);
    EXPECT_TRUE(lib.error().empty());
}

TEST(DynamicLibrary, MovingAndReleasingHandOverTheHandle)
{
    DynamicLibrary first = DynamicLibrary::open("libm.so.6");
    ASSERT_TRUE(first.isOpen());
    void* handle = first.handle();
    DynamicLibrary second = std::move(first);
    // The moved-from object must count as closed; otherwise two destructors would close the same
    // handle.
    EXPECT_FALSE(first.isOpen());
    EXPECT_EQ(second.handle(), handle);

    DynamicLibrary third;
    third = std::move(second);
    EXPECT_EQ(third.handle(), handle);
    EXPECT_EQ(third.release(), handle);
    EXPECT_FALSE(third.isOpen());
    dlclose(handle);  // the reference is the caller's now
}

}  // namespace
}  // namespace orv
