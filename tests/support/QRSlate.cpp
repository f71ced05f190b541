/*
 * Draws texts as QR codes side by side in a grey picture and films such a picture into a clip that
 * begins black. writeQRPicture() encodes all the texts first, because the picture's size must be
 * known before the first pixel is set, then paints the codes from left to right. filmSlate() gives
 * the picture to ffmpeg. Both throw when they fail.
 */
#include "support/QRSlate.hpp"

#include <qrencode.h>

#include <fstream>
#include <stdexcept>

#include "foundation/ProcessRunner.hpp"
#include "support/MediaFixtures.hpp"

namespace ferrow::test {

void writeQRPicture(const std::string& path, const std::vector<std::string>& texts, int moduleSize) {
    std::vector<QRcode*> codes;
    int width = 0, height = 0;
    for (const std::string& text : texts) {
        // Version 0 lets the library choose the smallest code that holds the text.
        QRcode* code = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M);
        if (!code) throw std::runtime_error("qrencode failed for " + text);
        codes.push_back(code);
        // Four white modules on each side form the quiet zone a QR reader needs: a code 21 modules
        // wide at size 4 takes (21 + 8) * 4 = 116 pixels.
        const int side = (code->width + 8) * moduleSize;
        width += side;
        height = std::max(height, side);
    }
    // Starts all white, so only dark modules are painted, and a smaller code keeps white below it.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height, 255);
    int left = 0;
    for (QRcode* code : codes) {
        for (int y = 0; y < code->width; ++y)
            for (int x = 0; x < code->width; ++x) {
                // The lowest bit of a module's byte says whether it is dark.
                if (!(code->data[y * code->width + x] & 1)) continue;
                for (int dy = 0; dy < moduleSize; ++dy)
                    for (int dx = 0; dx < moduleSize; ++dx)
                        pixels[static_cast<std::size_t>((y + 4) * moduleSize + dy) * width + left +
                               (x + 4) * moduleSize + dx] = 0;
            }
        left += (code->width + 8) * moduleSize;
        QRcode_free(code);
    }
    std::ofstream out(path, std::ios::binary);
    // The header of a binary PGM, followed by one byte per pixel.
    out << "P5\n" << width << " " << height << "\n255\n";
    out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    // One check is enough, as the stream stays failed after an unsuccessful open or write.
    if (!out) throw std::runtime_error("cannot write " + path);
}

void filmSlate(const std::string& clip, const std::string& picture, double blackSeconds, double totalSeconds,
               int fps) {
    const std::string rate = std::to_string(fps);
    // The picture is scaled to fit 600x440, which leaves at least 20 pixels of black around it in
    // the 640x480 frame. The overlay is enabled from blackSeconds on: with 2 and 5, the clip is
    // black for 2 seconds and shows the slate for the last 3.
    const ProcessResult r = ProcessRunner::run(
        kFFmpeg,
        {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "color=c=black:s=640x480:r=" + rate + ":d=" + std::to_string(totalSeconds), "-i", picture,
         "-filter_complex",
         "[1:v]scale=w=600:h=440:force_original_aspect_ratio=decrease[q];[0:v][q]overlay=(W-w)/2:(H-h)/2:enable='gte(t," + std::to_string(blackSeconds) + ")'",
         "-c:v", "libx264", "-pix_fmt", "yuv420p", "-r", rate, clip},
        120);
    if (!r.ok()) throw std::runtime_error("ffmpeg could not film the slate: " + r.stderrText);
}

}  // namespace ferrow::test
