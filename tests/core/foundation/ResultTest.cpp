/*
 * Checks that a Result holds either a value or an error, and how callers get each out. A small
 * helper returns one or the other on request, so both states pass through the same implicit
 * conversions. Further tests cover move-only values, the void form and errors built from errno
 * codes.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <variant>

#include "foundation/Result.hpp"

using ferrow::Error;
using ferrow::Result;

namespace {

Result<std::string> readName(bool works) {
    if (!works) return Error{ENOENT, "no such card"};
    return std::string("DJI_0001.MP4");
}

}  // namespace

TEST(Result, CarriesTheValueOrTheErrorNeverBoth) {
    const Result<std::string> good = readName(true);
    ASSERT_TRUE(good.ok());
    EXPECT_TRUE(static_cast<bool>(good));
    EXPECT_EQ(good.value(), "DJI_0001.MP4");
    // Three letters, an underscore, four digits, a dot and "MP4" make 12 characters.
    EXPECT_EQ(good->size(), 12u);
    EXPECT_THROW((void)good.error(), std::bad_variant_access);

    const Result<std::string> bad = readName(false);
    ASSERT_FALSE(bad.ok());
    EXPECT_FALSE(static_cast<bool>(bad));
    // The outer parentheses stop the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(bad.error(), (Error{ENOENT, "no such card"}));
    EXPECT_THROW((void)bad.value(), std::bad_variant_access);

    EXPECT_EQ(readName(true).valueOr("fallback"), "DJI_0001.MP4");
    EXPECT_EQ(readName(false).valueOr("fallback"), "fallback");
    EXPECT_NE(readName(true), readName(false));
}

TEST(Result, MovesAValueThatCannotBeCopied) {
    Result<std::unique_ptr<int>> made = std::make_unique<int>(7);
    ASSERT_TRUE(made);
    // unique_ptr has no copy, so the Result must be an rvalue for value() to hand the pointer
    // over.
    std::unique_ptr<int> taken = std::move(made).value();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(*taken, 7);

    Result<std::unique_ptr<int>> failed = Error{EACCES, "denied"};
    EXPECT_EQ(std::move(failed).valueOr(nullptr), nullptr);
}

TEST(Result, VoidSaysOnlyWhetherItWorked) {
    const Result<void> worked;
    EXPECT_TRUE(worked.ok());
    // Unlike the string form, which throws here, a successful void Result returns a default Error.
    EXPECT_EQ(worked.error(), Error{});

    const Result<void> failed = Error{EIO, "write failed"};
    EXPECT_FALSE(failed.ok());
    EXPECT_FALSE(static_cast<bool>(failed));
    EXPECT_EQ(failed.error().code, EIO);
    EXPECT_EQ(failed.error().message, "write failed");
    EXPECT_NE(worked, failed);
}

TEST(Result, ErrorFromErrnoKeepsTheCodeAndNamesIt) {
    const struct {
        int code;
        std::string what;
        std::string message;
    } cases[] = {
        {ENOSPC, "", std::strerror(ENOSPC)},
        {EACCES, "open /cache/x", std::string("open /cache/x: ") + std::strerror(EACCES)},
    };
    // An empty what leaves the system text alone, with no ": " in front.
    for (const auto& c : cases) {
        const Error error = Error::fromErrno(c.code, c.what);
        EXPECT_EQ(error.code, c.code) << c.what;
        EXPECT_EQ(error.message, c.message) << c.what;
    }

    // This overload reads the global errno, so set it immediately before the call; a library call
    // in between could overwrite it.
    errno = EROFS;
    const Error current = Error::fromErrno("rename");
    EXPECT_EQ(current.code, EROFS);
    EXPECT_EQ(current.message, std::string("rename: ") + std::strerror(EROFS));
}
