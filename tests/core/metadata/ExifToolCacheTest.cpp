// The run's reader that reads each file once: its answers are those of the
// separate reads, a file is read by exiftool once however many steps ask,
// and a file changed since, or below a folder let go of, is read again.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>

#include <gtest/gtest.h>

#include "foundation/ProcessRunner.hpp"
#include "identity/IdentityRules.hpp"
#include "metadata/ExifToolCache.hpp"
#include "metadata/ExifToolJSON.hpp"
#include "metadata/StayOpenExifTool.hpp"
#include "support/MediaFixtures.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using namespace ferrow::test;

namespace {

// exiftool run once per command, counting how often each file was named.
class CountingExifTool final : public ExifToolCLI {
public:
    CountingExifTool() : ExifToolCLI(kExifTool) {}

    int timesRead(const std::string& file) const {
        std::lock_guard<std::mutex> guard(lock_);
        const auto it = named_.find(file);
        return it == named_.end() ? 0 : it->second;
    }
    int commands() const {
        std::lock_guard<std::mutex> guard(lock_);
        return commands_;
    }

protected:
    ProcessResult runCommand(const std::vector<std::string>& arguments, const std::vector<std::string>& files,
                             double timeoutSeconds) const override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            ++commands_;
            for (const std::string& f : files) ++named_[f];
        }
        return ExifToolCLI::runCommand(arguments, files, timeoutSeconds);
    }

private:
    mutable std::mutex lock_;
    mutable std::map<std::string, int> named_;
    mutable int commands_ = 0;
};

// exiftool whose first command naming `slow` alone overruns its time-out.
class OnceSlowExifTool final : public ExifToolCLI {
public:
    explicit OnceSlowExifTool(std::string slow) : ExifToolCLI(kExifTool), slow_(std::move(slow)) {}

protected:
    ProcessResult runCommand(const std::vector<std::string>& arguments, const std::vector<std::string>& files,
                             double timeoutSeconds) const override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!overran_ && files.size() == 1 && files.front() == slow_) {
                overran_ = true;
                ProcessResult r;
                r.timedOut = true;
                r.status = -1;
                return r;
            }
        }
        return ExifToolCLI::runCommand(arguments, files, timeoutSeconds);
    }

private:
    std::string slow_;
    mutable std::mutex lock_;
    mutable bool overran_ = false;
};

class ExifToolCacheTest : public ::testing::Test {
protected:
    void SetUp() override { fixTimeZone(); }
    TempFolder tree;

    // Files whose answers differ in every way a read can: tags present or
    // not, numbers exiftool prints bare, white space to trim, a file exiftool
    // cannot read, an empty one, one that is not there, a name that looks
    // like an option, a clip.
    std::vector<std::string> assortedFiles() {
        std::vector<std::string> files = {
            taggedJPEG(tree / "DJI_0001.JPG", {"-ExifIFD:SerialNumber=1581F6Z9C24ABC0012", "-Make=DJI",
                                               "-Model=FC9113", "-InternalSerialNumber=ISN-77"}),
            taggedJPEG(tree / "numbers.jpg", {"-ExifIFD:SerialNumber=00123", "-Model=12345678901234567890",
                                              "-Make=  Padded Maker  "}),
            taggedJPEG(tree / "product.jpg", {"-XMP-tiff:Make=Maker",
                                              "-UniqueCameraModel=UCM 1", "-Model=Cam"}),
            taggedJPEG(tree / "bare.jpg", {}),
            taggedJPEG(tree / "-looks-like-an-option.jpg", {"-Make=Dash"}),
        };
        const std::string clip = tree / "clip.mp4";
        makeClip(clip);
        files.push_back(clip);
        std::ofstream(tree / "garbage.jpg") << "not a picture at all";
        files.push_back(tree / "garbage.jpg");
        std::ofstream(tree / "empty.mp4").flush();
        files.push_back(tree / "empty.mp4");
        files.push_back(tree / "missing.jpg");
        return files;
    }
};

}  // namespace

TEST_F(ExifToolCacheTest, EveryAnswerIsThatOfTheSeparateRead) {
    const std::vector<std::string> files = assortedFiles();
    // The separate reads, each its own command (to the long-lived tool,
    // which answers as one-off runs do).
    const StayOpenExifTool separate(kExifTool);
    struct Answers {
        TagMap identity;
        std::string fallback, make, serial, blob, djmd;
        bool operator==(const Answers&) const = default;
    };
    const auto answersOf = [](const ExifToolReading& reader, const std::string& f) {
        return Answers{reader.identityTags(f), reader.modelFallback(f), reader.make(f),
                       reader.stillSerial(f),  reader.stillModelBlob(f), reader.djmdSerial(f)};
    };
    std::vector<Answers> expected;
    for (const std::string& f : files) expected.push_back(answersOf(separate, f));
    const std::vector<StillRecord> expectedStills = separate.stillsBatch(files);

    // Read ahead together, then asked; asked without reading ahead; and
    // with the embedded serials read ahead too, side by side on a pool.
    for (const int ahead : {1, 0, 2}) {
        SCOPED_TRACE(ahead == 1 ? "read ahead" : ahead == 0 ? "asked one by one" : "serials read ahead on a pool");
        const auto tool = std::make_shared<StayOpenExifTool>(kExifTool, std::stop_token{}, ahead == 2 ? 3 : 1);
        const ExifToolCache cache(tool);
        if (ahead != 0) cache.prefetch(files);
        if (ahead == 2) {
            cache.prefetchEmbeddedSerials(files);
            // Every answer was read ahead: asking runs no command.
            const long long commands = tool->commandsRun();
            for (const std::string& f : files) (void)cache.djmdSerial(f);
            // Only the file that is not there is asked again.
            EXPECT_EQ(tool->commandsRun(), commands + 1);
        }
        for (std::size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(files[i]);
            const Answers got = answersOf(cache, files[i]);
            EXPECT_EQ(got.identity, expected[i].identity);
            EXPECT_EQ(got.fallback, expected[i].fallback);
            EXPECT_EQ(got.make, expected[i].make);
            EXPECT_EQ(got.serial, expected[i].serial);
            EXPECT_EQ(got.blob, expected[i].blob);
            EXPECT_EQ(got.djmd, expected[i].djmd);
        }
        EXPECT_EQ(cache.stillsBatch(files), expectedStills);
    }
    // What exiftool had for them, so that the comparison compared something.
    EXPECT_EQ(expected[0].identity.at("SerialNumber"), "1581F6Z9C24ABC0012");
    EXPECT_EQ(expected[1].identity.at("Model"), "12345678901234567890");
    EXPECT_EQ(expected[2].blob, "UCM 1\nCam\nMaker");
    EXPECT_EQ(expected[1].make, "Padded Maker");
    EXPECT_EQ(expected[4].make, "Dash");
    EXPECT_TRUE(expected[8].identity.empty());
}

TEST_F(ExifToolCacheTest, EachFileIsReadOnceHoweverManyStepsAsk) {
    std::vector<std::string> files;
    for (int i = 0; i < 150; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%03dMEDIA/DJI_%04d.JPG", 100 + i / 100, i);
        std::filesystem::create_directories((tree / name).parent_path());
        if (i == 0) {
            files.push_back(taggedJPEG(tree / name, {"-ExifIFD:SerialNumber=1581F6Z9C24ABC0012", "-Make=DJI"}));
        } else {
            std::filesystem::copy_file(files.front(), tree / name);
            files.push_back(tree / name);
        }
    }
    const auto counting = std::make_shared<CountingExifTool>();
    const ExifToolCache cache(counting);

    // Identity of the whole tree, then what routing, the new-serial evidence
    // and the card role ask of the same files.
    const IdentityRules::TreeResult identities = IdentityRules::resolveTree(tree.path(), cache, {});
    ASSERT_EQ(identities.identities.size(), files.size());
    EXPECT_EQ(identities.identities.begin()->second.serial, "1581F6Z9C24ABC0012");
    EXPECT_EQ(cache.stillsBatch(files).size(), files.size());
    for (const std::string& f : files) {
        EXPECT_EQ(cache.make(f), "DJI");
        EXPECT_EQ(cache.stillSerial(f), "1581F6Z9C24ABC0012");
        EXPECT_EQ(cache.modelFallback(f), "DJI");
    }
    for (const std::string& f : files) EXPECT_EQ(counting->timesRead(f), 1) << f;
    // Many files to a command.
    EXPECT_LE(counting->commands(), 4);
}

// A serial the run writes into a file is what a fresh "-ee" read of the
// file gives afterwards: the kept answer of a file that carried no serial
// before, and the new read of one that carried one.
TEST_F(ExifToolCacheTest, AWrittenSerialIsTheEmbeddedSerialAFreshReadGives) {
    struct Case {
        const char* name;
        bool clip;
        std::vector<std::string> before;
        bool hadSerial;
    };
    const std::vector<Case> cases = {
        {"bare.mp4", true, {}, false},
        {"bare.jpg", false, {}, false},
        {"serial.jpg", false, {"-ExifIFD:SerialNumber=OLDSERIAL00001"}, true},
        {"serial.mp4", true, {"-XMP:SerialNumber=OLDSERIAL00002"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = tree / c.name;
        if (c.clip) {
            makeClip(file);
            if (!c.before.empty()) exifWrite(file, c.before);
        } else {
            taggedJPEG(file, c.before);
        }
        const auto counting = std::make_shared<CountingExifTool>();
        const ExifToolCache cache(counting);
        cache.prefetch({file});
        cache.prefetchEmbeddedSerials({file});
        EXPECT_EQ(cache.djmdSerial(file), c.before.empty() ? "" : ExifToolCLI(kExifTool).djmdSerial(file));

        exifWrite(file, {"-XMP:SerialNumber=1581F6Z9C24ABC0099"});
        cache.noteWritten(file, {{"XMP:SerialNumber", "1581F6Z9C24ABC0099"}});
        const std::string fresh = ExifToolCLI(kExifTool).djmdSerial(file);
        EXPECT_EQ(cache.djmdSerial(file), fresh);
        if (!c.hadSerial) {
            EXPECT_EQ(fresh, "1581F6Z9C24ABC0099");
        }
    }
}

TEST_F(ExifToolCacheTest, AFileChangedSinceIsReadAgain) {
    const std::string still = taggedJPEG(tree / "DJI_0001.JPG", {"-ExifIFD:SerialNumber=SERIAL000001", "-Make=DJI"});
    const std::string other = taggedJPEG(tree / "DJI_0002.JPG", {"-Make=DJI"});
    const auto counting = std::make_shared<CountingExifTool>();
    const ExifToolCache cache(counting);
    cache.prefetch({still, other});
    EXPECT_EQ(cache.stillSerial(still), "SERIAL000001");

    // A stamp written into it changes its content and time.
    exifWrite(still, {"-ExifIFD:SerialNumber=SERIAL000002"});
    EXPECT_EQ(cache.stillSerial(still), "SERIAL000002");
    EXPECT_EQ(cache.identityTags(still).at("SerialNumber"), "SERIAL000002");
    EXPECT_EQ(counting->timesRead(still), 2);

    // The same size and content, only the time moved: read again too.
    const auto before = std::filesystem::last_write_time(other);
    std::filesystem::last_write_time(other, before + std::chrono::seconds(5));
    EXPECT_EQ(cache.make(other), "DJI");
    EXPECT_EQ(counting->timesRead(other), 2);
    // Unchanged since: not read again.
    cache.prefetch({still, other});
    EXPECT_EQ(counting->timesRead(still), 2);
    EXPECT_EQ(counting->timesRead(other), 2);
}

TEST_F(ExifToolCacheTest, AForgottenFolderIsReadAgainAndNoOther) {
    // "DCIM-2" sorts among the keys below "DCIM/" and shares its beginning.
    for (const char* folder : {"DCIM/100MEDIA", "DCIM-2", "DCIMX"}) std::filesystem::create_directories(tree / folder);
    const std::string inside = taggedJPEG(tree / "DCIM/100MEDIA/DJI_0001.JPG", {"-Make=DJI"});
    const std::string beside = taggedJPEG(tree / "DCIM-2/DJI_0002.JPG", {"-Make=DJI"});
    const std::string after = taggedJPEG(tree / "DCIMX/DJI_0003.JPG", {"-Make=DJI"});
    const auto counting = std::make_shared<CountingExifTool>();
    const ExifToolCache cache(counting);
    cache.prefetch({inside, beside, after});

    cache.forgetBelow(tree / "DCIM/");
    for (const std::string& f : {inside, beside, after}) EXPECT_EQ(cache.make(f), "DJI") << f;
    EXPECT_EQ(counting->timesRead(inside), 2);
    EXPECT_EQ(counting->timesRead(beside), 1);
    EXPECT_EQ(counting->timesRead(after), 1);
}

TEST_F(ExifToolCacheTest, AKeptRecordIsExiftoolsOwnRecordTagForTag) {
    // Tags of every kind the read asks for (groups named, times as numbers,
    // a copyright outside ASCII), and files with none.
    std::vector<std::string> files = assortedFiles();
    files.push_back(taggedJPEG(tree / "full.jpg",
                               {"-ExifIFD:SerialNumber=SN-1", "-Make=Maker", "-Model=Cam", "-XMP-dc:Rights=\xc2\xa9 Crew",
                                "-LensModel=24mm F2.8", "-DateTimeOriginal=2024:05:01 10:22:33",
                                "-XMP-xmpDM:VideoCompressor=avc1"}));
    const ExifToolCLI single(kExifTool);
    const auto cache = [&] {
        auto c = std::make_unique<ExifToolCache>(std::make_shared<StayOpenExifTool>(kExifTool));
        c->prefetch(files);
        return c;
    }();
    int compared = 0;
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        const ProcessResult own = single.execute(ExifToolCache::readArguments(), {f}, 30);
        const auto parsed = ExifToolJSON::parse(own.stdoutText);
        const JSONArray* array = parsed ? parsed->arrayValue() : nullptr;
        const std::optional<JSONObject> got = cache->record(f);
        if (array == nullptr || array->empty()) {
            EXPECT_FALSE(got.has_value());
            continue;
        }
        JSONObject expected = *array->front().objectValue();
        expected.remove("Error");
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->dumps(), expected.dumps());
        ++compared;
    }
    EXPECT_GE(compared, 6);
    // What exiftool had, so that the comparison compared something.
    const std::optional<JSONObject> full = cache->record(files.back());
    ASSERT_TRUE(full.has_value());
    EXPECT_NE(full->get("Rights"), nullptr);
    EXPECT_NE(full->get("LensModel"), nullptr);
    EXPECT_NE(full->get("VideoCompressor"), nullptr);
}

TEST_F(ExifToolCacheTest, AFolderLetGoOfKeepsNothingOfItsFiles) {
    for (const char* folder : {"DCIM/100MEDIA", "DCIM/101MEDIA", "DCIM-2"}) std::filesystem::create_directories(tree / folder);
    std::vector<std::string> inside, beside;
    for (int i = 0; i < 3; ++i) {
        inside.push_back(taggedJPEG(tree / ("DCIM/100MEDIA/A" + std::to_string(i) + ".JPG"), {"-Make=DJI"}));
        inside.push_back(taggedJPEG(tree / ("DCIM/101MEDIA/B" + std::to_string(i) + ".JPG"), {"-Make=DJI"}));
        beside.push_back(taggedJPEG(tree / ("DCIM-2/C" + std::to_string(i) + ".JPG"), {"-Make=DJI"}));
    }
    const ExifToolCache cache(std::make_shared<StayOpenExifTool>(kExifTool));
    std::vector<std::string> all = inside;
    all.insert(all.end(), beside.begin(), beside.end());
    // What is not there, or no file, is never kept.
    all.push_back(tree / "missing.jpg");
    all.push_back(tree / "DCIM");
    cache.prefetch(all);
    for (const std::string& f : beside) (void)cache.djmdSerial(f);
    EXPECT_EQ(cache.keptFiles(), inside.size() + beside.size());
    cache.forgetBelow(tree / "DCIM");
    EXPECT_EQ(cache.keptFiles(), beside.size());
    for (const std::string& f : beside) EXPECT_TRUE(cache.record(f).has_value()) << f;
    // A file whose answers went stale is let go when it cannot be kept up.
    std::filesystem::remove(beside.front());
    cache.noteWritten(beside.front(), {{"Make", "Other"}});
    EXPECT_EQ(cache.keptFiles(), beside.size() - 1);
    cache.forgetBelow(tree.path().string());
    EXPECT_EQ(cache.keptFiles(), 0U);
}

TEST_F(ExifToolCacheTest, ACopyrightIsJudgedAsExiftoolsConditionJudgesIt) {
    struct Case {
        const char* name;
        std::vector<std::string> tags;
    };
    const std::vector<Case> cases = {
        {"rights.jpg", {"-XMP-dc:Rights=\u00a9 2025 Someone"}},
        {"german-only.jpg", {"-XMP-dc:Rights-de=Meins"}},
        {"zero.jpg", {"-XMP-dc:Rights=0"}},
        {"zero-point-zero.jpg", {"-XMP-dc:Rights=0.0"}},
        {"blank.jpg", {"-XMP-dc:Rights= "}},
        {"exif-copyright-only.jpg", {"-EXIF:Copyright=Someone"}},
        {"none.jpg", {}},
    };
    // What exiftool reads no tags from it judges as without one too.
    std::ofstream(tree / "garbage.jpg") << "not a picture at all";
    std::vector<std::string> files;
    for (const Case& c : cases) files.push_back(taggedJPEG(tree / c.name, c.tags));
    files.push_back(tree / "garbage.jpg");
    const std::string clip = tree / "clip.mp4";
    makeClip(clip);
    exifWrite(clip, {"-XMP-dc:Rights=Clip owner"});
    files.push_back(clip);
    files.push_back(tree / "bare-clip.mp4");
    makeClip(files.back());

    // exiftool's own verdict: the files that fail "not $XMP-dc:Rights".
    std::vector<std::string> args = {"-q", "-q", "-if", "not $XMP-dc:Rights", "-p", "$Directory/$FileName"};
    args.insert(args.end(), files.begin(), files.end());
    const std::string lacking = ProcessRunner::run(kExifTool, args, 60).stdoutText;

    const ExifToolCache cache(std::make_shared<StayOpenExifTool>(kExifTool));
    cache.prefetch(files);
    int carrying = 0;
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        const std::optional<bool> carries = cache.carriesRights(f);
        ASSERT_TRUE(carries.has_value());
        EXPECT_EQ(*carries, lacking.find(f + "\n") == std::string::npos) << lacking;
        carrying += *carries;
    }
    EXPECT_EQ(carrying, 4);  // the copyright, "0.0", " " and the clip's

    // A file that is not there: unknown, left to exiftool's condition.
    EXPECT_FALSE(cache.carriesRights(tree / "missing.jpg").has_value());
    // A copyright written since is seen.
    exifWrite(files.back(), {"-XMP-dc:Rights=Later"});
    EXPECT_EQ(cache.carriesRights(files.back()), std::optional<bool>(true));
}

TEST_F(ExifToolCacheTest, AReadThatOverranIsNotKeptAsTheFilesAnswer) {
    const std::string still = taggedJPEG(tree / "DJI_0001.JPG", {"-ExifIFD:SerialNumber=SERIAL000001", "-Make=DJI"});
    const ExifToolCache cache(std::make_shared<OnceSlowExifTool>(still));
    // The first read overran (a loaded machine): it answers nothing ...
    EXPECT_EQ(cache.make(still), "");
    // ... but the steps after it get the file's own tags.
    EXPECT_EQ(cache.stillSerial(still), "SERIAL000001");
    EXPECT_EQ(cache.identityTags(still).at("Make"), "DJI");
}

namespace {

// exiftool run once per command, whose batched "-ee" commands (more than one
// file) overrun their time-out; every other command runs as given.
class EmbeddedBatchOverrunsExifTool final : public ExifToolCLI {
public:
    EmbeddedBatchOverrunsExifTool() : ExifToolCLI(kExifTool) {}
    std::vector<std::size_t> embeddedCommands() const {
        std::lock_guard<std::mutex> guard(lock_);
        return embedded_;
    }

protected:
    ProcessResult runCommand(const std::vector<std::string>& arguments, const std::vector<std::string>& files,
                             double timeoutSeconds) const override {
        if (!arguments.empty() && arguments.front() == "-ee") {
            std::lock_guard<std::mutex> guard(lock_);
            embedded_.push_back(files.size());
            if (files.size() > 1) {
                ProcessResult r;
                r.timedOut = true;
                r.status = -1;
                return r;
            }
        }
        return ExifToolCLI::runCommand(arguments, files, timeoutSeconds);
    }

private:
    mutable std::mutex lock_;
    mutable std::vector<std::size_t> embedded_;
};

}  // namespace

// The embedded-stream serials read many files to a command answer for each
// file what its own "-ee -s3" read gives: clips with and without a serial,
// names exiftool could take for an option or that need quoting, values the
// JSON prints otherwise than the text (read alone), files exiftool cannot
// read or that are gone. A batch that overruns is read again file by file.
TEST_F(ExifToolCacheTest, EmbeddedSerialsReadTogetherAreThoseOfEachFilesOwnRead) {
    struct Case {
        const char* name;
        std::vector<std::string> tags;  // written into a clip or a still
        bool clip;
    };
    const std::vector<Case> cases = {
        {"bare.mp4", {}, true},
        {"serial.mp4", {"-XMP:SerialNumber=1581F6Z9C24ABC0012"}, true},
        {"-dash clip.MP4", {"-XMP:SerialNumber=DASH00000001"}, true},
        {"-plain.mp4", {}, true},
        {"with space and ü.mov", {"-XMP:SerialNumber=  SPACED0001  "}, true},
        {"numeric.mp4", {"-XMP:SerialNumber=00123"}, true},
        {"number.mp4", {"-XMP:SerialNumber=4711"}, true},
        {"non-ascii.mp4", {"-XMP:SerialNumber=SÉRIE12345"}, true},
        {"question.mp4", {"-XMP:SerialNumber=WHAT?12345"}, true},
        {"truth.mp4", {"-XMP:SerialNumber=true"}, true},
        {"still.jpg", {"-ExifIFD:SerialNumber=STILL0000001"}, false},
        {"bare.jpg", {}, false},
        // Several copies of the serial: the JSON names one unless asked
        // for each copy's group, "-s3" prints them all.
        {"two serials.mp4", {"-XMP-exifEX:SerialNumber=FIRST0000001", "-XMP-aux:SerialNumber=SECOND000002"}, true},
        {"two serials.jpg", {"-ExifIFD:SerialNumber=STILL0000001", "-XMP:SerialNumber=XMPSTILL0002"}, false},
    };
    std::vector<std::string> files;
    for (const Case& c : cases) {
        const std::string file = tree / c.name;
        if (c.clip) {
            makeClip(file);
            if (!c.tags.empty()) exifWrite(file, c.tags);
        } else {
            taggedJPEG(file, c.tags);
        }
        files.push_back(file);
    }
    std::ofstream(tree / "garbage.mp4") << "not a clip at all";
    files.push_back(tree / "garbage.mp4");
    std::ofstream(tree / "empty.mp4").flush();
    files.push_back(tree / "empty.mp4");
    files.push_back(tree / "missing.mp4");

    const ExifToolCLI single(kExifTool);
    std::vector<std::string> expected;
    for (const std::string& f : files) expected.push_back(single.djmdSerial(f));
    // What exiftool had, so that the comparison compared something.
    EXPECT_EQ(expected[1], "1581F6Z9C24ABC0012");
    EXPECT_EQ(expected[2], "DASH00000001");
    EXPECT_EQ(expected[4], "SPACED0001");
    EXPECT_EQ(expected[7], "SÉRIE12345");
    EXPECT_EQ(expected[10], "STILL0000001");
    EXPECT_TRUE(expected[12] == "FIRST0000001\nSECOND000002" || expected[12] == "SECOND000002\nFIRST0000001");
    EXPECT_EQ(expected[13], "STILL0000001\nXMPSTILL0002");

    for (const int how : {0, 1, 2}) {
        SCOPED_TRACE(how == 0 ? "one tool" : how == 1 ? "a pool of three" : "batches that overrun");
        std::shared_ptr<ExifToolCLI> tool;
        std::shared_ptr<EmbeddedBatchOverrunsExifTool> overrunning;
        if (how == 2) {
            overrunning = std::make_shared<EmbeddedBatchOverrunsExifTool>();
            tool = overrunning;
        } else {
            tool = std::make_shared<StayOpenExifTool>(kExifTool, std::stop_token{}, how == 0 ? 1 : 3);
        }
        const ExifToolCache cache(tool);
        cache.prefetchEmbeddedSerials(files);
        if (auto* stayOpen = dynamic_cast<StayOpenExifTool*>(tool.get())) {
            // Many files to a command: the batches, and the few read alone
            // (the values the JSON cannot tell, and what exiftool did not list).
            EXPECT_LT(stayOpen->commandsRun(), static_cast<long long>(files.size()));
            const long long commands = stayOpen->commandsRun();
            for (const std::string& f : files) (void)cache.djmdSerial(f);
            // Kept: only the file that is not there is asked again.
            EXPECT_EQ(stayOpen->commandsRun(), commands + 1);
        }
        for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(cache.djmdSerial(files[i]), expected[i]) << files[i];
        if (overrunning) {
            // Each file of the overrun batch was read again alone.
            const std::vector<std::size_t> commands = overrunning->embeddedCommands();
            ASSERT_FALSE(commands.empty());
            // (The file that is not there is not read ahead.)
            EXPECT_EQ(commands.front(), files.size() - 1);
            EXPECT_GE(std::count(commands.begin(), commands.end(), std::size_t{1}),
                      static_cast<std::ptrdiff_t>(files.size()));
        }
    }
}

// Identity of a tree read ahead side by side: the same identities as the
// reader that reads each question alone, and each file read once, with its
// embedded stream when it is a clip whose head gives no serial.
TEST_F(ExifToolCacheTest, ATreeReadAheadResolvesAsReadsOneByOne) {
    std::filesystem::create_directories(tree / "100MEDIA");
    const std::string clip = tree / "100MEDIA" / "DJI_0001.MP4";
    makeClip(clip);
    const std::string withSerial = tree / "100MEDIA" / "DJI_0002.MP4";
    makeClip(withSerial);
    exifWrite(withSerial, {"-XMP:SerialNumber=1581F6Z9C24ABC0012", "-XMP:Make=DJI"});
    constexpr int kFiles = 40;
    for (int i = 3; i <= kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "DJI_%04d.%s", i, i % 3 == 0 ? "JPG" : "MP4");
        const std::string file = tree / "100MEDIA" / name;
        if (i % 3 == 0) {
            taggedJPEG(file, {"-ExifIFD:SerialNumber=1581F6Z9C24ABC0077", "-Make=DJI"});
        } else {
            std::filesystem::copy_file(i % 2 == 0 ? withSerial : clip, file);
        }
    }
    const StayOpenExifTool alone(kExifTool);
    const IdentityRules::TreeResult expected = IdentityRules::resolveTree(tree.path(), alone, {});
    ASSERT_EQ(expected.identities.size(), static_cast<std::size_t>(kFiles));

    const auto pool = std::make_shared<StayOpenExifTool>(kExifTool, std::stop_token{}, 3);
    pool->keepCommands();
    const ExifToolCache cache(pool);
    std::vector<int> progress;
    const IdentityRules::TreeResult got =
        IdentityRules::resolveTree(tree.path(), cache, [&progress](int done, int) { progress.push_back(done); });
    EXPECT_EQ(got.identities, expected.identities);
    EXPECT_EQ(got.tags, expected.tags);
    EXPECT_EQ(got.order, expected.order);
    std::vector<int> counted(kFiles + 1);
    for (int i = 0; i <= kFiles; ++i) counted[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(progress, counted);
    // One read per file, the embedded serial of a clip that carries none in
    // its head read with it, many files to a command.
    const std::vector<std::vector<std::string>> commands = pool->commandsKept();
    std::map<std::string, int> named, namedWithEmbedded;
    for (const std::vector<std::string>& command : commands) {
        const bool embedded = std::find(command.begin(), command.end(), "-ee") != command.end();
        for (const std::string& word : command) {
            ++named[word];
            if (embedded) ++namedWithEmbedded[word];
        }
    }
    int deepClips = 0;
    for (const auto& [rel, id] : expected.identities) {
        const bool deep = rel.ends_with(".MP4") && id.step != "exif_serial";
        deepClips += deep ? 1 : 0;
        EXPECT_EQ(named[tree / rel], 1) << rel;
        if (deep) {
            EXPECT_EQ(namedWithEmbedded[tree / rel], 1) << rel;
        }
    }
    EXPECT_GT(deepClips, 5);
    EXPECT_LT(commands.size(), 12u);
}

namespace {

// A JPEG that carries a second picture after its end, as a camera's preview
// (an MPF index in an APP2 segment right after the start marker): exiftool
// reads that picture's tags with "-ee" only, as an embedded document's.
std::string jpegWithEmbeddedPicture(const std::string& path, const std::string& primary, const std::string& embedded) {
    const auto slurp = [](const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string first = slurp(primary);
    const std::string second = slurp(embedded);
    const auto le = [](std::uint32_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
        return out;
    };
    // The index: a little-endian TIFF header, one IFD of three entries
    // (version, number of pictures, the entries' offset), then two entries
    // of 16 bytes (attributes, size, offset from the TIFF header, two
    // dependants).
    constexpr std::uint32_t kIfd = 8;
    constexpr std::uint32_t kEntries = kIfd + 2 + 3 * 12 + 4;
    constexpr std::uint32_t kTiff = 4 + 32 + kEntries;  // "MPF\0" and the index
    const std::uint32_t total = static_cast<std::uint32_t>(first.size() + 4 + kTiff);
    const std::uint32_t tiffAt = 2 + 4 + 4;  // start marker, APP2 header, "MPF\0"
    std::string tiff = "II*" + std::string(1, '\0') + le(kIfd, 4) + le(3, 2);
    tiff += le(0xB000, 2) + le(7, 2) + le(4, 4) + "0100";
    tiff += le(0xB001, 2) + le(4, 2) + le(1, 4) + le(2, 4);
    tiff += le(0xB002, 2) + le(7, 2) + le(32, 4) + le(kEntries, 4);
    tiff += le(0, 4);
    tiff += le(0x20030000, 4) + le(total, 4) + le(0, 4) + le(0, 4);
    tiff += le(0x00010001, 4) + le(static_cast<std::uint32_t>(second.size()), 4) + le(total - tiffAt, 4) + le(0, 4);
    const std::string body = std::string("MPF", 3) + '\0' + tiff;
    const std::size_t length = body.size() + 2;
    std::string segment = "\xff\xe2";
    segment += static_cast<char>(length >> 8);
    segment += static_cast<char>(length & 0xff);
    segment += body;
    std::ofstream(path, std::ios::binary) << first.substr(0, 2) << segment << first.substr(2) << second;
    return path;
}

}  // namespace

// A file whose embedded serial may be wanted is read once for both reads:
// its record and every answer are those of the plain read, its embedded
// serial that of its own "-ee -s3" read, for files exiftool reads in every
// way that matters: tags in the main document only, several copies of a
// tag (the plain read prints one, "-ee -s3" every serial), tags of an
// embedded document only, a serial the JSON cannot tell (read alone), an
// error, an empty file, names exiftool could take for an option or that
// need quoting.
TEST_F(ExifToolCacheTest, OneReadGivesThePlainReadAndTheEmbeddedSerial) {
    struct Case {
        const char* name;
        std::vector<std::string> tags;  // written into a clip, a still, or the picture embedded in a still
        enum Kind { kClip, kStill, kEmbedded, kGarbage, kEmpty } kind;
        // Commands that name the file: 2 when the record cannot tell the
        // serial (read alone when asked) or the file's error (exiftool's
        // "File is empty": its plain read alone tells it).
        int commands = 1;
    };
    const std::vector<Case> cases = {
        {"bare.mp4", {}, Case::kClip},
        {"serial.mp4", {"-XMP:SerialNumber=1581F6Z9C24ABC0012", "-XMP:Make=DJI", "-XMP-dc:Rights=Someone"}, Case::kClip},
        {"two serials.MP4", {"-XMP-exifEX:SerialNumber=FIRST0000001", "-XMP-aux:SerialNumber=SECOND000002"},
         Case::kClip},
        {"-dash 'quoted' ü.mov", {"-XMP:SerialNumber=DASH00000001", "-QuickTime:CreateDate=2025:06:01 12:00:00"},
         Case::kClip},
        {"non-ascii.mp4", {"-XMP:SerialNumber=SÉRIE12345"}, Case::kClip, 2},
        {"still.jpg",
         {"-ExifIFD:SerialNumber=STILL0000001", "-XMP:SerialNumber=XMPSTILL0002", "-Make=Maker", "-XMP:Make=Other",
          "-DateTimeOriginal=2025:06:01 12:00:00", "-LensModel=Lens 1"},
         Case::kStill},
        {"preview.jpg", {"-ExifIFD:SerialNumber=EMBEDDED0001", "-Model=Embedded Model"}, Case::kEmbedded},
        {"garbage.mp4", {}, Case::kGarbage},
        {"empty.mp4", {}, Case::kEmpty, 2},
    };
    std::vector<std::string> files;
    for (const Case& c : cases) {
        const std::string file = tree / c.name;
        switch (c.kind) {
            case Case::kClip:
                makeClip(file);
                if (!c.tags.empty()) exifWrite(file, c.tags);
                break;
            case Case::kStill:
                taggedJPEG(file, c.tags);
                break;
            case Case::kEmbedded:
                jpegWithEmbeddedPicture(file, taggedJPEG(tree / "primary.jpg", {"-Make=Maker"}),
                                        taggedJPEG(tree / "embedded.jpg", c.tags));
                break;
            case Case::kGarbage:
                std::ofstream(file) << "not a clip at all";
                break;
            case Case::kEmpty:
                std::ofstream(file).flush();
                break;
        }
        files.push_back(file);
    }

    // The two reads apart: the plain read of a cache that reads ahead, and
    // each file's own "-ee -s3" read.
    const ExifToolCache plain(std::make_shared<StayOpenExifTool>(kExifTool));
    plain.prefetch(files);
    const ExifToolCLI single(kExifTool);
    std::vector<std::string> serials;
    for (const std::string& f : files) serials.push_back(single.djmdSerial(f));
    // What exiftool had, so that the comparison compared something.
    EXPECT_TRUE(serials[2] == "FIRST0000001\nSECOND000002" || serials[2] == "SECOND000002\nFIRST0000001");
    EXPECT_EQ(serials[5], "STILL0000001\nXMPSTILL0002");
    EXPECT_EQ(serials[6], "EMBEDDED0001");
    EXPECT_EQ(plain.stillSerial(files[5]), "STILL0000001");
    EXPECT_EQ(plain.stillSerial(files[6]), "");
    EXPECT_EQ(plain.stillModelBlob(files[6]), "Maker");

    for (const int workers : {1, 3}) {
        SCOPED_TRACE(workers == 1 ? "one tool" : "a pool of three");
        const auto tool = std::make_shared<StayOpenExifTool>(kExifTool, std::stop_token{}, workers);
        tool->keepCommands();
        const ExifToolCache cache(tool);
        std::vector<char> done(files.size(), 0);
        std::mutex doneLock;
        cache.readAhead(files, [](const std::string&) { return true; }, [&](std::size_t from, std::size_t to) {
            const std::lock_guard<std::mutex> guard(doneLock);
            for (std::size_t i = from; i < to; ++i) done[i] = 1;
        });
        EXPECT_EQ(std::count(done.begin(), done.end(), 1), static_cast<std::ptrdiff_t>(files.size()));
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string& f = files[i];
            SCOPED_TRACE(f);
            const std::optional<JSONObject> expected = plain.record(f);
            const std::optional<JSONObject> got = cache.record(f);
            ASSERT_EQ(got.has_value(), expected.has_value());
            if (got) {
                EXPECT_EQ(got->dumps(), expected->dumps());
            }
            EXPECT_EQ(cache.identityTags(f), plain.identityTags(f));
            EXPECT_EQ(cache.modelFallback(f), plain.modelFallback(f));
            EXPECT_EQ(cache.make(f), plain.make(f));
            EXPECT_EQ(cache.stillSerial(f), plain.stillSerial(f));
            EXPECT_EQ(cache.stillModelBlob(f), plain.stillModelBlob(f));
            EXPECT_EQ(cache.carriesRights(f), plain.carriesRights(f));
            EXPECT_EQ(cache.djmdSerial(f), serials[i]);
        }
        EXPECT_EQ(cache.stillsBatch(files), plain.stillsBatch(files));

        // Each file named in one command, but those the record cannot tell.
        std::map<std::string, int> named;
        for (const std::vector<std::string>& command : tool->commandsKept())
            for (const std::string& word : command) ++named[word];
        for (std::size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(named[ExifToolCLI::fileArgument(files[i])], cases[i].commands) << files[i];
        EXPECT_LT(tool->commandsKept().size(), files.size());
    }
}

// A card of many small files is read in few commands, however many workers
// share them: each command costs exiftool about as much as reading a small
// file, so a batch of a handful of files spent half the read on commands.
TEST_F(ExifToolCacheTest, ManySmallFilesReadAheadGoInFewCommands) {
    const std::string first = taggedJPEG(tree / "DJI_0001.JPG", {"-Make=DJI"});
    std::vector<std::string> files = {first};
    for (int i = 2; i <= 96; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "DJI_%04d.JPG", i);
        std::filesystem::copy_file(first, tree / name);
        files.push_back(tree / name);
    }
    const auto pool = std::make_shared<StayOpenExifTool>(kExifTool, std::stop_token{}, 2);
    pool->keepCommands();
    const ExifToolCache cache(pool);
    std::vector<std::pair<std::size_t, std::size_t>> told;
    std::mutex toldLock;
    cache.readAhead(files, [](const std::string&) { return false; }, [&](std::size_t from, std::size_t to) {
        std::lock_guard<std::mutex> guard(toldLock);
        told.emplace_back(from, to);
    });
    const std::vector<std::vector<std::string>> commands = pool->commandsKept();
    EXPECT_LE(commands.size(), 2u) << "96 stills on two workers";
    std::map<std::string, int> named;
    for (const std::vector<std::string>& command : commands)
        for (const std::string& word : command) ++named[word];
    for (const std::string& f : files) {
        EXPECT_EQ(named[f], 1) << f;
        EXPECT_EQ(cache.make(f), "DJI") << f;
    }
    // Every file told read.
    std::size_t toldFiles = 0;
    for (const auto& [from, to] : told) toldFiles += to - from;
    EXPECT_EQ(toldFiles, files.size());
}
