#pragma once
// The system tools the Linux platform layer drives, by absolute path. An
// empty path means the tool is not installed; every user of a path checks
// that and reports the missing tool instead of starting nothing.

#include <string>
#include <string_view>

namespace ferrow {

struct SystemTools {
    std::string espeak;      // espeak-ng: speech
    std::string pwPlay;      // pw-play: sounds (PipeWire)
    std::string paplay;      // paplay: sounds (PulseAudio)
    std::string aplay;       // aplay: sounds (ALSA)

    // Looks every tool up in the system folders.
    static SystemTools discover();

    // The tools found at first use, shared by the process.
    static const SystemTools& shared();

    // The first executable regular file of that name in /usr/bin, /usr/sbin,
    // /bin or /sbin; empty when there is none. /usr/local is not searched:
    // tools there may be unrelated programs under a familiar name.
    static std::string find(std::string_view name);
};

}  // namespace ferrow
