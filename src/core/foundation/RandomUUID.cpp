/*
 * Fills sixteen bytes from the random device, sets the version and variant bits, then writes them
 * as hex.
 */
#include "foundation/RandomUUID.hpp"

#include <random>

namespace ferrow {

std::string randomUUID() {
    std::random_device random;
    unsigned char bytes[16];
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(random() & 0xFF);
    // Keeps the low four bits: 0xA7 becomes 0x47. Byte 8 keeps six, so 0xFF becomes 0xBF.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace ferrow
