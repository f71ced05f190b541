#pragma once
// Panorama sets and a stand-in PanoVolo for the panorama tests.
//
// The stand-in is a shell script named PanoVolo. It answers "--version",
// prints PanoVolo's quoted progress lines on standard error and writes one
// output file into its destination folder: a copy of the first tile of its
// source folder, named "pano.<extension>". Every call appends one line to
// "<bin>/calls.log": the source, the destination, then the options. Its
// mode comes from the environment (PANOVOLO_MODE, default given when the
// script is made):
//   ok    render at once;
//   fail  print "bad tiles" on standard error and exit 1;
//   gate  wait until the file "<bin>/open" exists, then render (a render
//         held running for as long as a test wants);
//   hang  sleep until killed.
// With gate and hang the script records its pid in "<bin>/pids".

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/MediaFixtures.hpp"
#include "support/TempFolder.hpp"

namespace ferrow::test {

inline std::filesystem::path makeFakePanoVolo(const std::filesystem::path& bin, const std::string& mode = "ok") {
    std::filesystem::create_directories(bin);
    const std::string b = bin.string();
    std::string script = R"SH(#!/bin/sh
BIN=')SH" + b + R"SH('
MODE="${PANOVOLO_MODE:-)SH" + mode + R"SH(}"
if [ "$1" = "--version" ]; then echo ""; echo "  PanoVolo 3.2.1  "; exit 0; fi
FORMAT=jpeg
OPTS=""
while [ $# -gt 2 ]; do
  if [ "$1" = "--output" ]; then FORMAT="$2"; fi
  OPTS="$OPTS $1"
  shift
done
SRC="$1"; DEST="$2"
echo "$SRC|$DEST|$OPTS" >> "$BIN/calls.log"
case "$MODE" in
  fail) echo "bad tiles" >&2; exit 1 ;;
  hang) echo $$ >> "$BIN/pids"; sleep 300; exit 0 ;;
  gate) echo $$ >> "$BIN/pids"; while [ ! -e "$BIN/open" ]; do sleep 0.02; done ;;
esac
printf '"Loading image: 1 of 3"\n' >&2
printf '  "Processing image: 2 of 4"  \n' >&2
printf '"Creating panorama"\n' >&2
printf 'not a progress line\n' >&2
printf '"Saving"\n' >&2
case "$FORMAT" in jpeg) EXT=jpg ;; *) EXT="$FORMAT" ;; esac
FIRST=$(ls "$SRC" | sort | head -n 1)
mkdir -p "$DEST"
cp "$SRC/$FIRST" "$DEST/pano.$EXT"
stat -c %i "$DEST/pano.$EXT" > "$BIN/last-inode"
exit 0
)SH";
    const auto path = bin / "PanoVolo";
    writeExecutable(path, script);
    return path;
}

// The calls the stand-in recorded: source, destination and options.
struct FakeCall {
    std::string source, dest, options;
};
inline std::vector<FakeCall> fakeCalls(const std::filesystem::path& bin) {
    std::vector<FakeCall> calls;
    std::istringstream in(readFile(bin / "calls.log"));
    std::string line;
    while (std::getline(in, line)) {
        const auto a = line.find('|');
        const auto b = line.find('|', a + 1);
        calls.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
    return calls;
}

// A JPEG tile of the given size made with ffmpeg.
inline void makeTile(const std::filesystem::path& path, int width = 320, int height = 240) {
    std::filesystem::create_directories(path.parent_path());
    const std::string cmd = kFFmpeg + " -nostdin -v error -f lavfi -i testsrc=size=" + std::to_string(width) + "x" +
                            std::to_string(height) + " -frames:v 1 -update 1 -y 'file:" + path.string() + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("ffmpeg could not make " + path.string());
}

// A set folder of `count` tiles "DJI_0001.JPG"…; small sparse files when
// `real` is false (enough for counting and sizes).
inline std::filesystem::path makeSet(const std::filesystem::path& parent, const std::string& name, int count,
                                     bool real = true) {
    const auto set = parent / name;
    std::filesystem::create_directories(set);
    for (int i = 1; i <= count; ++i) {
        char file[32];
        std::snprintf(file, sizeof file, "DJI_%04d.JPG", i);
        if (real)
            makeTile(set / file);
        else
            writeFile(set / file, std::string(1000, 'x'));
    }
    return set;
}

// Whether a process of the group still runs (zombies, which an init that
// does not reap may keep for good, do not count).
inline int groupMembers(pid_t group) {
    int members = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string stat = readFile(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (fields >> state >> ppid >> pgrp && pgrp == group && state != 'Z') ++members;
    }
    return members;
}
inline bool groupRuns(pid_t group) { return groupMembers(group) > 0; }

// /proc/meminfo as the kernel writes it, with the figures in kB.
inline std::string meminfoText(long long totalKB, long long availableKB, long long swapTotalKB, long long swapFreeKB) {
    std::ostringstream s;
    s << "MemTotal:       " << totalKB << " kB\n"
      << "MemFree:          123456 kB\n"
      << "MemAvailable:   " << availableKB << " kB\n"
      << "Buffers:          1234 kB\n"
      << "SwapTotal:      " << swapTotalKB << " kB\n"
      << "SwapFree:       " << swapFreeKB << " kB\n"
      << "HugePages_Total:       0\n";
    return s.str();
}

}  // namespace ferrow::test
