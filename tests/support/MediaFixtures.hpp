#pragma once
// Media made at test time: MP4 boxes and protobuf messages built byte by
// byte, small JPEGs and clips from ffmpeg, tags written by exiftool.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow::test {

inline const std::string kExifTool = "/usr/bin/exiftool";
inline const std::string kFFmpeg = "/usr/bin/ffmpeg";
inline const std::string kFFprobe = "/usr/bin/ffprobe";

// Media tests read no dates, but pin the zone anyway so no result can drift.
void fixTimeZone();

// --- MP4 boxes -------------------------------------------------------------
// A box with a 32-bit size: size, type, payload.
std::string mp4Box(std::string_view type, std::string_view payload);
// A box whose size field is 1, followed by the 64-bit `declaredLength`.
std::string mp4LargeBoxHeader(std::string_view type, std::uint64_t declaredLength);
// A bare 8-byte header with the given 32-bit size field.
std::string mp4Header(std::uint32_t sizeField, std::string_view type);

// --- protobuf --------------------------------------------------------------
std::string pbVarint(std::uint64_t value);
std::string pbBytes(std::uint64_t field, std::string_view bytes);  // wire type 2
std::string pbInt(std::uint64_t field, std::uint64_t value);       // wire type 0

// An "mdat" payload as cameras lay it out: one length-delimited field (key
// and length) wrapping the message.
std::string mdatPayload(std::string_view message);
// A small MP4: an "ftyp" box, then an "mdat" box holding `payload`.
std::string mp4WithMdat(std::string_view payload);

// --- real tools ------------------------------------------------------------
// A small valid JPEG at `path` (made once per process with ffmpeg, copied).
void makeJPEG(const std::string& path);
// A short ffmpeg clip at `path` from lavfi sources; `audio` adds a stereo sine.
void makeClip(const std::string& path, bool audio = false);
// exiftool -q -overwrite_original ASSIGNMENTS FILE; throws when it fails.
void exifWrite(const std::string& path, const std::vector<std::string>& assignments);
// A small JPEG at `path` with the exiftool assignments written into it (none:
// left as made); returns the path.
std::string taggedJPEG(const std::string& path, const std::vector<std::string>& assignments);

}  // namespace ferrow::test
