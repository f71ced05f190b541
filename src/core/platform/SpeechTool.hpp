#pragma once
// Speaking one announcement aloud with espeak-ng.

#include <functional>
#include <string>

namespace ferrow::SpeechTool {

// The preferred voice: British English, male.
inline constexpr const char* voice = "en-gb";

// Time allowed for one spoken message.
inline constexpr double timeoutSec = 90.0;

// Speaks `text` with the preferred voice and returns when done. When that
// fails (not by time-out) the text is spoken once more in the default voice.
// A missing tool is reported through `log`, nothing is retried.
void sayWithVoice(const std::string& espeakPath, const std::string& text,
                  const std::function<void(const std::string&)>& log, double timeout = timeoutSec);

}  // namespace ferrow::SpeechTool
