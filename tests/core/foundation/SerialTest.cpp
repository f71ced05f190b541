#include <gtest/gtest.h>

#include <string>

#include "foundation/Serial.hpp"

TEST(Serial, Plausibility) {
    const std::pair<std::string, bool> cases[] = {
        {"", false},
        {"ABC123", true},                   // six capitals and digits
        {"ABC12", false},                   // five
        {"1581F5FHD23AB0", true},           // capitals and digits, 14
        {"ABCDEFGHIJKLM", true},            // thirteen
        {std::string(22, 'A'), true},
        {std::string(23, 'A'), false},
        {std::string(23, '7'), false},
        {"AB-12C", true},                   // hyphen inside, six characters
        {"A-1", false},                     // hyphen inside, too short
        {"-ABC123", false},                 // hyphen first
        {"ABC123-", true},
        {"ABC-DEF-GHI-JKL-MNO-PQ", true},   // 22 with hyphens
        {"ABC-DEF-GHI-JKL-MNO-PQR", false}, // 23 with hyphens
        {"ABC123d", false},                 // any lower-case letter
        {"abcdefghijklm", false},
        {"ABC 123", false},                 // space
        {"ABC_123", false},                 // other punctuation
        {"ABC123\n", false},
        {"ÄBC1234", false},                 // non-ASCII letter
        {std::string("ABC\0" "123", 7), false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(ferrow::Serial::isValid(text), valid) << '"' << text << '"';
}
