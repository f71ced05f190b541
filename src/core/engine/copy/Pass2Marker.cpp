/*
 * Keeps the proof that a staged copy passed: write stores the fingerprint as JSON and matches
 * reads it back, both taking the path from fileName so that they agree on the file.
 */
#include "engine/copy/Pass2Marker.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/JSONValue.hpp"
#include "foundation/UnicodeText.hpp"
#include "foundation/SafeWrite.hpp"

namespace ferrow::Pass2Marker {

std::string fileName(std::string_view dcim) {
    std::string name = ".";
    name += dcim;
    name += ".pass2-verified.json";
    return name;
}

std::string text(std::string_view fingerprint) {
    return "{\"fingerprint\": " + UnicodeText::jsonString(fingerprint) + "}";
}

int write(const std::filesystem::path& stagingDir, std::string_view dcim, std::string_view fingerprint) {
    const std::string body = text(fingerprint);
    const std::filesystem::path file = stagingDir / fileName(dcim);
    // O_NOFOLLOW makes the open fail rather than truncate the target of a symlink at this name.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return errno;
    int error = 0;
    if (auto written = SafeWrite::writeAll(fd, body); !written) error = written.error().code;
    // The first error is kept, so close cannot mask a failed write; EINTR from close does not
    // count as a failure.
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    if (error != 0) ::unlink(file.c_str());  // half a marker resumes nothing
    return error;
}

// A file that cannot be read, broken JSON or a missing key answers false, so the folder is not
// resumed.
bool matches(const std::filesystem::path& stagingDir, std::string_view dcim, std::string_view fingerprint) {
    const auto read = SafeWrite::readFile(stagingDir / fileName(dcim));
    if (read.status != SafeWrite::ReadStatus::ok) return false;
    const auto object = parseJSONObject(read.bytes);
    if (!object) return false;
    const auto stored = object->getString("fingerprint");
    return stored && *stored == fingerprint;
}

}  // namespace ferrow::Pass2Marker
