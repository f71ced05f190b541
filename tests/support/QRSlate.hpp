#pragma once
// Time slates for tests: QR codes made with libqrencode, written as PGM
// pictures and filmed into clips with ffmpeg.

#include <string>
#include <vector>

namespace ferrow::test {

// A PGM picture of QR codes of `texts`, side by side on white, each with
// `moduleSize` pixels per module and a quiet zone of four modules.
void writeQRPicture(const std::string& path, const std::vector<std::string>& texts, int moduleSize = 8);

// A clip (H.264 in MP4 at `fps`): `blackSeconds` of black, then the picture
// until `totalSeconds`. Throws when ffmpeg fails.
void filmSlate(const std::string& clip, const std::string& picture, double blackSeconds, double totalSeconds,
               int fps = 25);

}  // namespace ferrow::test
