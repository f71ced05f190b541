#pragma once
// Reads the QR codes in a picture.

#include <string>
#include <vector>

#include "metadata/clock/GrayImage.hpp"

namespace ferrow {

class QRDecoder {
public:
    virtual ~QRDecoder() = default;
    // The text of every QR code found, in the detector's order; codes
    // without a text are left out.
    virtual std::vector<std::string> decode(const GrayImage& image) const = 0;
};

// The decoder of the zxing-cpp library.
class ZXingQRDecoder : public QRDecoder {
public:
    std::vector<std::string> decode(const GrayImage& image) const override;
};

}  // namespace ferrow
