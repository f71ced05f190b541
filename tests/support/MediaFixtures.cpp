/*
 * Makes small media for tests in two ways: MP4 boxes and protobuf fields put together as byte
 * strings, and real files made by running ffmpeg and exiftool. The byte builders nest, each taking
 * the finished bytes of the inner one as its payload. The tool helpers go through run(), which
 * throws with the tool's output when it fails, so a test does not go on with a missing file.
 */
#include "support/MediaFixtures.hpp"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "foundation/ProcessRunner.hpp"
#include "support/TempFolder.hpp"

namespace ferrow::test {

// The 1 replaces a TZ that is already set, and tzset makes the C library take it up.
void fixTimeZone() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

namespace {

// MP4 numbers are big-endian: 0x200 becomes the bytes 00 00 02 00.
std::string be32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    return s;
}

std::string be64(std::uint64_t v) {
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i) s[i] = static_cast<char>((v >> (56 - 8 * i)) & 0xFF);
    return s;
}

void run(const std::string& exe, const std::vector<std::string>& args) {
    const ProcessResult r = ProcessRunner::run(exe, args, 60);
    if (r.status != 0) throw std::runtime_error(exe + " failed: " + r.stderrText + r.stdoutText);
}

}  // namespace

std::string mp4Header(std::uint32_t sizeField, std::string_view type) { return be32(sizeField) + std::string(type); }

// The size counts the 8 header bytes as well, so a payload of 4 bytes gives 12. It must fit in 32
// bits.
std::string mp4Box(std::string_view type, std::string_view payload) {
    return mp4Header(static_cast<std::uint32_t>(payload.size() + 8), type) + std::string(payload);
}

// The declared length is written as given, whatever bytes the caller puts after it.
std::string mp4LargeBoxHeader(std::string_view type, std::uint64_t declaredLength) {
    return mp4Header(1, type) + be64(declaredLength);
}

// Writes 7 bits at a time, lowest first, with the top bit set while more follow: 300 becomes AC
// 02. The loop runs at least once, so 0 gives one zero byte.
std::string pbVarint(std::uint64_t value) {
    std::string out;
    do {
        unsigned char b = value & 0x7F;
        value >>= 7;
        if (value != 0) b |= 0x80;
        out += static_cast<char>(b);
    } while (value != 0);
    return out;
}

// The key holds the field number above three bits of wire type: field 1 with "hi" gives 0A 02 68
// 69.
std::string pbBytes(std::uint64_t field, std::string_view bytes) {
    return pbVarint((field << 3) | 2) + pbVarint(bytes.size()) + std::string(bytes);
}

std::string pbInt(std::uint64_t field, std::uint64_t value) { return pbVarint(field << 3) + pbVarint(value); }

std::string mdatPayload(std::string_view message) { return pbBytes(1, message); }

std::string mp4WithMdat(std::string_view payload) {
    // The ftyp box takes 8 + 20 = 28 bytes, so the mdat payload begins at offset 36.
    return mp4Box("ftyp", std::string("isom") + be32(0x200) + "isomiso2mp41") + mp4Box("mdat", payload);
}

void makeJPEG(const std::string& path) {
    // Made once per process and copied; made again if a test removed the
    // temporary folder it was made in (one that had pointed TMPDIR at its own).
    static std::optional<TempFolder> baseDir;
    // Kept with its folder between calls, so later calls only copy the file.
    static std::string base;
    if (base.empty() || !std::filesystem::exists(base)) {
        baseDir.emplace();
        base = (*baseDir / "base.jpg").string();
        run(kFFmpeg, {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "color=c=gray:s=16x16", "-frames:v", "1",
                      "-y", base});
    }
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::copy_file(base, path, std::filesystem::copy_options::overwrite_existing);
}

void makeClip(const std::string& path, bool audio) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::vector<std::string> args = {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=s=64x48:r=30000/1001"};
    if (audio) {
        args.insert(args.end(), {"-f", "lavfi", "-i", "sine=f=440:sample_rate=48000", "-ac", "2", "-c:a", "aac"});
    }
    // Both lavfi sources run without end, so -t is what stops the clip, after about 9 frames.
    // These options follow the inputs because they apply to the output.
    args.insert(args.end(), {"-t", "0.3", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-y", path});
    run(kFFmpeg, args);
}

void exifWrite(const std::string& path, const std::vector<std::string>& assignments) {
    std::vector<std::string> args = {"-q", "-overwrite_original"};
    args.insert(args.end(), assignments.begin(), assignments.end());
    args.push_back(path);
    run(kExifTool, args);
}

std::string taggedJPEG(const std::string& path, const std::vector<std::string>& assignments) {
    makeJPEG(path);
    // Without assignments exiftool would have nothing to write, so it is not run.
    if (!assignments.empty()) exifWrite(path, assignments);
    return path;
}

}  // namespace ferrow::test
