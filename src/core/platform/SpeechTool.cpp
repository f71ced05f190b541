/*
 * Runs espeak-ng for one message, first with the preferred voice and then, after a failure, with
 * no voice option.
 */
#include "platform/SpeechTool.hpp"

#include "foundation/ProcessRunner.hpp"

namespace ferrow::SpeechTool {

void sayWithVoice(const std::string& espeakPath, const std::string& text,
                  const std::function<void(const std::string&)>& log, double timeout) {
    if (espeakPath.empty()) {
        if (log) log("speech: espeak-ng is not installed — announcement not spoken: " + text);
        return;
    }
    // "--" ends the options, so a message that begins with "-" is spoken.
    auto r = ProcessRunner::run(espeakPath, {"-v", voice, "--", text}, timeout);
    // A time-out is not retried, since a second run could take as long again: 180 s in all with
    // the default 90.
    if (r.ok() || r.timedOut) return;
    auto plain = ProcessRunner::run(espeakPath, {"--", text}, timeout);
    if (!plain.ok() && log) log("speech: espeak-ng failed — announcement not spoken: " + text);
}

}  // namespace ferrow::SpeechTool
