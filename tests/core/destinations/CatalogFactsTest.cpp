// The catalog facts of a folder read from real media with exiftool, and the
// catalog preview built on them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>

#include "destinations/CatalogLayout.hpp"
#include "destinations/CatalogPreview.hpp"
#include "support/ExifToolCommands.hpp"
#include "support/MediaFixtures.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using namespace ferrow::test;
using namespace ferrow::CatalogLayout;
namespace fs = std::filesystem;

namespace {

// Sets one environment variable for a scope and puts it back after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        ::setenv(name, value.c_str(), 1);
        ::tzset();
    }
    ~ScopedEnv() {
        if (saved_) ::setenv(name_.c_str(), saved_->c_str(), 1);
        else ::unsetenv(name_.c_str());
        ::tzset();
    }

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// The facts with the temporary folder set to `tmp`, to see what is left there.
std::vector<FileFacts> factsIn(const fs::path& tmp, const fs::path& dcim, const Devices& devices,
                               const Registry& registry, const ToolCommand& exiftool,
                               const std::function<void(const std::string&)>& notes = {}) {
    fs::create_directories(tmp);
    const ScopedEnv pinned("TMPDIR", tmp.string());
    return facts(dcim, devicesIn(devices), registry, exiftool, notes);
}

// exiftool behind a wrapper that notes each start and the argument file it
// is given last (a long-lived exiftool is given "-" and reads its commands,
// argument files among them, from its input).
std::string countingExifTool(const TempFolder& t) {
    const fs::path tool = t / "bin/exiftool";
    writeExecutable(tool, "#!/bin/sh\n"
                          "log=\"" + (t / "runs.log").string() + "\"\n"
                          "echo run >> \"$log\"\n"
                          "for a in \"$@\"; do last=\"$a\"; done\n"
                          "case \"$last\" in *.args) cat \"$last\" >> \"$log\" ;; esac\n"
                          "exec " + kExifTool + " \"$@\"\n");
    return tool.string();
}

std::map<std::string, FileFacts> byPath(const std::vector<FileFacts>& facts) {
    std::map<std::string, FileFacts> m;
    for (const auto& f : facts) m[f.relativePath] = f;
    return m;
}

}  // namespace

TEST(CatalogFactsTest, ReadsCaptureTimesCamerasAndMachinesInOneRun) {
    TempFolder t;
    const ScopedEnv zone("TZ", "Etc/GMT-2");  // UTC+2
    const fs::path dcim = t / "DCIM";
    makeClip((dcim / "100MEDIA/DJI_0001.MP4").string());
    exifWrite((dcim / "100MEDIA/DJI_0001.MP4").string(), {"-QuickTime:CreateDate=2024:06:14 08:22:31"});
    t.file("DCIM/100MEDIA/DJI_0001.SRT", "1\n");
    t.file("DCIM/100MEDIA/.DS_Store", "x");
    taggedJPEG((dcim / "100_FUJI/DSCF0001.JPG").string(),
               {"-Make=FUJIFILM", "-Model=X-T5", "-LensModel=XF23mmF1.4 R", "-DateTimeOriginal=2024:06:14 11:05:09"});
    taggedJPEG((dcim / "100_FUJI/DSCF0002.JPG").string(), {"-CreateDate=2024:06:14 11:05:10"});
    taggedJPEG((dcim / "100_FUJI/DSCF0003.JPG").string(), {"-Make=DJI", "-Model=FC3582"});

    const Devices devices = {{"100MEDIA/DJI_0001.MP4", {"SN1", "DJI", "FC3582"}},
                             {"100MEDIA/DJI_0001.SRT", {"", "", ""}}};
    const Registry registry = {{"SN1", {"a3s", "7"}}};
    // A run of exiftool of its own, and a card run's long-lived exiftool.
    for (const auto kind : {ExifToolKind::oneOff, ExifToolKind::stayOpen}) {
        SCOPED_TRACE(kindName(kind));
        fs::remove(t / "runs.log");
        const ExifToolUnderTest exiftool = exifToolOf(kind, countingExifTool(t));
        std::vector<std::string> notes;
        const auto found = byPath(factsIn(t / "tmp", dcim, devices, registry, exiftool.command,
                                          [&](const std::string& n) { notes.push_back(n); }));

        ASSERT_EQ(found.size(), 5u);  // the dot file has no record
        const FileFacts& clip = found.at("100MEDIA/DJI_0001.MP4");
        EXPECT_EQ(clip.machine, "a3s.7");
        EXPECT_EQ(clip.createUTC, 1718353351);  // QuickTime times are UTC
        EXPECT_EQ(clip.stillWall, std::nullopt);
        EXPECT_EQ(clip.camera, "");
        EXPECT_TRUE(clip.modified.has_value());
        // The sidecar is never given to exiftool; it takes the folder's machine.
        EXPECT_EQ(found.at("100MEDIA/DJI_0001.SRT"),
                  (FileFacts{.relativePath = "100MEDIA/DJI_0001.SRT", .machine = "a3s.7"}));
        const FileFacts& fuji = found.at("100_FUJI/DSCF0001.JPG");
        EXPECT_EQ(fuji.stillWall, 1718355909);  // 11:05:09 on a clock two hours east
        EXPECT_EQ(fuji.createUTC, std::nullopt);
        EXPECT_EQ(fuji.camera, "x-t5");
        EXPECT_EQ(fuji.focalMM, 23);
        EXPECT_EQ(found.at("100_FUJI/DSCF0002.JPG").stillWall, 1718355910);  // from CreateDate
        EXPECT_EQ(found.at("100_FUJI/DSCF0003.JPG").camera, "");
        EXPECT_EQ(found.at("100_FUJI/DSCF0003.JPG").stillWall, std::nullopt);
        EXPECT_TRUE(notes.empty());

        // One exiftool command, its files listed in the argument file, which is
        // gone. A long-lived exiftool reads the list from its input: one start.
        const std::string listed = dcim.string() + "/100MEDIA/DJI_0001.MP4\n" + dcim.string() +
                                   "/100_FUJI/DSCF0001.JPG\n" + dcim.string() + "/100_FUJI/DSCF0002.JPG\n" +
                                   dcim.string() + "/100_FUJI/DSCF0003.JPG\n";
        EXPECT_EQ(readFile(t / "runs.log"), kind == ExifToolKind::oneOff ? "run\n" + listed : "run\n");
        EXPECT_TRUE(filesBelow(t / "tmp").empty()) << "the argument file is gone";

        // Arranged, they land on the catalog names of the zone.
        const auto entries = arrange(facts(dcim, devicesIn(devices), registry, exiftool.command), TimeZone::named("Etc/GMT-2"),
                                     "20240615", [](const std::string&) { return std::set<std::string>{}; });
        std::map<std::string, std::string> dest;
        for (const auto& e : entries) dest[e.relativePath] = e.destination;
        EXPECT_EQ(dest.at("100MEDIA/DJI_0001.MP4"), "Videos/Catalog/2024/06/14/2024-06-14_10.22.31-a3s.7.mp4");
        EXPECT_EQ(dest.at("100MEDIA/DJI_0001.SRT"), "Videos/Catalog/2024/06/14/2024-06-14_10.22.31-a3s.7.srt");
        EXPECT_EQ(dest.at("100_FUJI/DSCF0001.JPG"),
                  "Photographs/Catalog/2024/06/14/2024-06-14_11.05.09-x-t5-23mm.jpg");
        EXPECT_EQ(dest.at("100_FUJI/DSCF0003.JPG"),
                  "Photographs/Catalog/2024/06/15/_unsorted/100_FUJI/DSCF0003.JPG");
        EXPECT_EQ(exiftool.started(), kind == ExifToolKind::oneOff ? 0 : 1);
    }
}

TEST(CatalogFactsTest, NameWithALineBreakNeverEntersTheArgumentFile) {
    TempFolder t;
    const ScopedEnv zone("TZ", "UTC");
    const fs::path dcim = t / "DCIM";
    taggedJPEG((dcim / "A/plain.JPG").string(), {"-DateTimeOriginal=2024:06:14 10:00:00"});
    // Listed, this name would add "-o" and a name as arguments of their own.
    const std::string odd = "A/x.jpg\n-o\nzz.JPG";
    taggedJPEG((dcim / odd).string(), {"-DateTimeOriginal=2024:06:14 10:00:01"});
    // A long-lived exiftool reads the listed file; the odd name goes to a run
    // of its own, as every command of the one-off kind does.
    for (const auto kind : {ExifToolKind::oneOff, ExifToolKind::stayOpen}) {
        SCOPED_TRACE(kindName(kind));
        fs::remove(t / "runs.log");
        const ExifToolUnderTest exiftool = exifToolOf(kind, countingExifTool(t));
        std::vector<std::string> notes;
        const auto found = byPath(
            factsIn(t / "tmp", dcim, {}, {}, exiftool.command, [&](const std::string& n) { notes.push_back(n); }));
        EXPECT_EQ(found.at("A/plain.JPG").stillWall, 1718359200);
        EXPECT_EQ(found.at(odd).stillWall, 1718359201);
        const std::string runs = readFile(t / "runs.log");
        EXPECT_EQ(runs,
                  kind == ExifToolKind::oneOff ? "run\n" + dcim.string() + "/A/plain.JPG\nrun\n" : "run\nrun\n");
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find("read on exiftool's command line"), std::string::npos) << notes[0];
        EXPECT_TRUE(filesBelow(t / "tmp").empty()) << "the argument file is gone";
    }
}

TEST(CatalogFactsTest, AnAnswerThatCannotBeReadWholeGivesNoFileFacts) {
    TempFolder t;
    t.file("DCIM/100MEDIA/a.JPG", "x");
    t.file("DCIM/100MEDIA/b.MP4", "x");
    const std::string a = (t / "DCIM/100MEDIA/a.JPG").string();
    const std::string b = (t / "DCIM/100MEDIA/b.MP4").string();
    const auto answering = [](std::string text) {
        return ToolCommand([text](const std::vector<std::string>&, const std::vector<std::string>&, double) {
            ProcessResult r;
            r.status = 0;
            r.stdoutText = text;
            return r;
        });
    };
    const std::string records = "[{\"SourceFile\": \"" + a + "\", \"DateTimeOriginal\": 1718359200, \"Make\": \"FUJIFILM\", "
                                "\"Model\": \"X-T5\"},\n{\"SourceFile\": \"" + b + "\", \"CreateDate\": 1718359300}";
    // Whole: each file its own record; a later record of a file replaces an
    // earlier one, and a record of a file elsewhere is no file's.
    auto found = byPath(facts(t / "DCIM", {}, {}, answering(records + ",\n{\"SourceFile\": \"" + a +
                                                            "\", \"DateTimeOriginal\": 1718359201},\n"
                                                            "{\"SourceFile\": \"/elsewhere/100MEDIA/b.MP4\", "
                                                            "\"CreateDate\": 1}]")));
    EXPECT_EQ(found.at("100MEDIA/a.JPG").stillWall, 1718359201);
    EXPECT_EQ(found.at("100MEDIA/a.JPG").camera, "");
    EXPECT_EQ(found.at("100MEDIA/b.MP4").createUTC, 1718359300);
    // Cut short: neither file has any.
    found = byPath(facts(t / "DCIM", {}, {}, answering(records + ",\n{\"SourceFile\"")));
    for (const char* path : {"100MEDIA/a.JPG", "100MEDIA/b.MP4"})
        EXPECT_EQ(found.at(path), (FileFacts{.relativePath = path, .machine = "unknown-u"})) << path;
}

TEST(CatalogFactsTest, WithoutExifToolOnlyMachines) {
    TempFolder t;
    t.file("DCIM/VIDEVERI/CLIP0001.MP4", "x");
    t.file("DCIM/100MEDIA/a.MP4", "x");
    t.file("DCIM/100MEDIA/b.MP4", "x");
    const Registry registry = {{"S1", {"av2", "1"}}, {"S2", {"neo", "2"}}};
    // Identified files outvote; with no identity anywhere, a videveri path
    // names its camera.
    auto found = byPath(facts(t / "DCIM", devicesIn({{"100MEDIA/a.MP4", {"S2", "", ""}}}), registry, ToolCommand{}));
    EXPECT_EQ(found.at("VIDEVERI/CLIP0001.MP4"),
              (FileFacts{.relativePath = "VIDEVERI/CLIP0001.MP4", .machine = "neo.2"}));
    EXPECT_EQ(found.at("100MEDIA/b.MP4").machine, "neo.2");
    found = byPath(facts(t / "DCIM", {}, registry, ToolCommand{}));
    EXPECT_EQ(found.at("VIDEVERI/CLIP0001.MP4").machine, "videveri");
    EXPECT_EQ(found.at("100MEDIA/b.MP4").machine, "unknown-u");
}

TEST(CatalogFactsTest, PreviewReport) {
    TempFolder t;
    const ScopedEnv zone("TZ", "UTC");
    t.file("DCIM/100MEDIA/DJI_20240614102231_0001_D.MP4", "x");
    t.file("DCIM/100MEDIA/notes.txt", "x");
    EXPECT_EQ(CatalogPreview::report(t / "DCIM", std::nullopt, {}, {}, std::nullopt, TimeZone::named("UTC"),
                                     "20240615"),
              "Catalog preview — " + (t / "DCIM").string() + "\n"
              "Library: none given (collisions inside this card only)\n"
              "exiftool: MISSING — names will fall back to file names / unknown-u\n"
              "  100MEDIA/DJI_20240614102231_0001_D.MP4  →  "
              "Videos/Catalog/2024/06/14/2024-06-14_10.22.31-unknown-u.mp4\n"
              "  100MEDIA/notes.txt  →  Photographs/Catalog/2024/06/15/_unsorted/100MEDIA/notes.txt\n"
              "2 file(s) → 2 folder(s); 1 unsorted; 0 library folder(s) already hold files.\n");

    // A library that already holds the day: the clip takes the next number.
    t.file("lib/Videos/Catalog/2024/06/14/2024-06-14_10.22.31-unknown-u.mp4", "y");
    const std::string text = CatalogPreview::report(t / "DCIM", t / "lib", {}, {}, kExifTool,
                                                    TimeZone::named("UTC"), "20240615");
    EXPECT_NE(text.find("Library: " + (t / "lib").string() + " (read-only)\n  100MEDIA"), std::string::npos) << text;
    EXPECT_NE(text.find("2024-06-14_10.22.31-unknown-u-1.mp4"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("1 library folder(s) already hold files.\n")) << text;
}

// A recorded date at or before the epochs of 1904 (a QuickTime clip whose
// camera wrote a zero date, as ffmpeg's own clips hold) or 1970 (a clock
// never set) is no date: a clip is filed by its modification time, its
// subtitles beside it, and a still goes unsorted — in the facts, the layout
// and the preview alike.
TEST(CatalogFactsTest, DatesAtOrBeforeTheEpochsCountAsNoDate) {
    TempFolder t;
    const ScopedEnv zone("TZ", "Etc/GMT-2");  // UTC+2
    const fs::path dcim = t / "DCIM";
    const auto touch = [&](const std::string& name, std::int64_t modified) {
        const timespec times[2] = {{modified, 0}, {modified, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dcim / name).c_str(), times, 0), 0) << name;
    };
    struct Case {
        std::string name;
        std::vector<std::string> tags;  // written into the file; none: as ffmpeg made it
        std::int64_t modified;
        std::string destination;
    };
    const std::vector<Case> cases = {
        {"100MEDIA/ZERO.MP4", {}, 1718352000, "Videos/Catalog/2024/06/14/2024-06-14_10.00.00-unknown-u.mp4"},
        {"100MEDIA/EPOCH.MP4", {"-api", "QuickTimeUTC=1", "-QuickTime:CreateDate=1970:01:01 00:00:00"}, 1718352060,
         "Videos/Catalog/2024/06/14/2024-06-14_10.01.00-unknown-u.mp4"},
        {"100MEDIA/UNSET.JPG", {"-DateTimeOriginal=1970:01:01 00:00:00"}, 1718352000,
         "Photographs/Catalog/2024/06/15/_unsorted/100MEDIA/UNSET.JPG"},
        {"100MEDIA/DATED.MP4", {"-QuickTime:CreateDate=2024:06:14 08:22:31"}, 1718352000,
         "Videos/Catalog/2024/06/14/2024-06-14_10.22.31-unknown-u.mp4"},
    };
    for (const Case& c : cases) {
        const std::string path = (dcim / c.name).string();
        if (c.name.ends_with(".JPG")) taggedJPEG(path, c.tags);
        else makeClip(path);
        if (c.name.ends_with(".MP4") && !c.tags.empty()) exifWrite(path, c.tags);
        touch(c.name, c.modified);
    }
    t.file("DCIM/100MEDIA/ZERO.SRT", "1\n");
    touch("100MEDIA/ZERO.SRT", 1718352000);

    const auto found = byPath(facts(dcim, {}, {}, exifToolOf(ExifToolKind::oneOff, kExifTool).command));
    ASSERT_EQ(found.size(), cases.size() + 1);
    for (const char* undated : {"100MEDIA/ZERO.MP4", "100MEDIA/EPOCH.MP4"})
        EXPECT_EQ(found.at(undated).createUTC, std::nullopt) << undated;
    EXPECT_EQ(found.at("100MEDIA/UNSET.JPG").stillWall, std::nullopt);
    EXPECT_EQ(found.at("100MEDIA/DATED.MP4").createUTC, 1718353351);

    std::vector<FileFacts> list;
    for (const auto& [path, f] : found) list.push_back(f);
    std::map<std::string, std::string> dest;
    for (const auto& e : arrange(list, TimeZone::named("Etc/GMT-2"), "20240615",
                                 [](const std::string&) { return std::set<std::string>{}; }))
        dest[e.relativePath] = e.destination;
    const std::string preview =
        CatalogPreview::report(dcim, std::nullopt, {}, {}, kExifTool, TimeZone::named("Etc/GMT-2"), "20240615");
    for (const Case& c : cases) {
        EXPECT_EQ(dest[c.name], c.destination) << c.name;
        EXPECT_NE(preview.find("  " + c.name + "  →  " + c.destination + "\n"), std::string::npos) << preview;
    }
    EXPECT_EQ(dest["100MEDIA/ZERO.SRT"], "Videos/Catalog/2024/06/14/2024-06-14_10.00.00-unknown-u.srt");
    EXPECT_EQ(preview.find("/1904/"), std::string::npos) << preview;
    EXPECT_EQ(preview.find("/1970/"), std::string::npos) << preview;
}
