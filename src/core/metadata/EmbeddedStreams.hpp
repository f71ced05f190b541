#pragma once
// Whether exiftool's embedded read ("-ee") of a clip can tell more than its
// plain read, judged from the clip's boxes alone.
//
// The embedded read follows the clip's timed-metadata tracks (their samples
// are found through the track's tables, and read one by one) and reads an
// Insta360 trailer at the file's end. A clip that has neither gets a brute
// scan of the first 20 MB of its media data instead, which looks for GPS
// blocks only: on a card reader that is 20 MB read for nothing. Such a clip's
// serial is the one its plain read gives.
//
// The answer leans to "may": anything that is not plainly a clip of video
// and sound tracks in common codecs (a track of another kind, a sample entry
// not known here, a GPS box, boxes that cannot be walked, a movie header
// larger than kMovieMax) is taken to hold embedded data.

#include <cstdint>
#include <string>

namespace ferrow::EmbeddedStreams {

// The movie header ("moov") is read whole; a larger one is not judged.
inline constexpr std::uint64_t kMovieMax = 16ull << 20;

// True unless the file at `path` is an MP4/MOV whose embedded read can find
// nothing its plain read does not.
bool mayHold(const std::string& path);

// The same, of the movie header's payload and the file's last 32 bytes.
bool mayHoldIn(const std::string& moovPayload, const std::string& tail);

}  // namespace ferrow::EmbeddedStreams
