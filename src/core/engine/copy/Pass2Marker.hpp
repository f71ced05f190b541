#pragma once
// The resume marker PASS 2 leaves in a staging folder once the copy there is
// proved: "." + DCIM folder name + ".pass2-verified.json", holding the DCIM
// fingerprint the copy was proved against. A later run of the same card may
// resume from that staging folder while the fingerprint still matches.

#include <filesystem>
#include <string>
#include <string_view>

namespace ferrow::Pass2Marker {

// ".DCIM.pass2-verified.json" for the folder DCIM.
std::string fileName(std::string_view dcim);

// The marker text: {"fingerprint": "<fingerprint>"} with no newline.
std::string text(std::string_view fingerprint);

// Writes the marker (not atomically). Returns 0, or the errno of a failure,
// after which no marker is left: the next run cannot resume from here.
[[nodiscard]] int write(const std::filesystem::path& stagingDir, std::string_view dcim, std::string_view fingerprint);

// True only when the marker file is a JSON object whose "fingerprint" is a
// string equal to the given one (case counts).
bool matches(const std::filesystem::path& stagingDir, std::string_view dcim, std::string_view fingerprint);

}  // namespace ferrow::Pass2Marker
