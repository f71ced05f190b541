// Finds the QR codes in a grey picture through ZXing and returns their texts. The list is empty
// when no code reads, or when the pixel buffer is shorter than width times height.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include "metadata/clock/QRDecoder.hpp"

namespace ferrow {

std::vector<std::string> ZXingQRDecoder::decode(const GrayImage& image) const {
    if (image.empty() || image.pixels.size() < static_cast<std::size_t>(image.width) * image.height) return {};
    // The view points into the image's own pixels, so the image must stay alive and unchanged
    // until the read is done.
    const ZXing::ImageView view(image.pixels.data(), image.width, image.height, ZXing::ImageFormat::Lum);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    std::vector<std::string> texts;
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid()) continue;
        std::string text = result.text();
        if (!text.empty()) texts.push_back(std::move(text));
    }
    return texts;
}

}  // namespace ferrow
