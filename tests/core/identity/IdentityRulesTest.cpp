#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "identity/IdentityRules.hpp"
#include "metadata/ExifToolCLI.hpp"
#include "support/TempFolder.hpp"
#include "support/MediaFixtures.hpp"

using namespace ferrow;
using namespace ferrow::test;

namespace ferrow {
void PrintTo(const Identity& id, std::ostream* os) {
    *os << "{serial \"" << id.serial << "\", make \"" << id.make << "\", model \"" << id.model
        << "\", firmware \"" << id.firmware << "\", step \"" << id.step << "\"}";
}
}  // namespace ferrow

namespace {

// Passes reads to a real reader (or to none) and notes which files were
// asked; a djmd answer can be given for files whose stream cannot be made
// here.
class NotingReader : public ExifToolReading {
public:
    explicit NotingReader(const ExifToolReading& inner) : inner_(inner) {}

    std::map<std::string, std::string> djmdAnswers;
    mutable std::vector<std::string> tagReads;
    mutable std::vector<std::string> djmdReads;

    TagMap identityTags(const std::string& p) const override {
        tagReads.push_back(p);
        return inner_.identityTags(p);
    }
    std::string djmdSerial(const std::string& p) const override {
        djmdReads.push_back(p);
        auto it = djmdAnswers.find(p);
        return it != djmdAnswers.end() ? it->second : inner_.djmdSerial(p);
    }
    std::string modelFallback(const std::string& p) const override { return inner_.modelFallback(p); }
    std::string make(const std::string& p) const override { return inner_.make(p); }
    std::string stillSerial(const std::string& p) const override { return inner_.stillSerial(p); }
    std::string stillModelBlob(const std::string& p) const override { return inner_.stillModelBlob(p); }
    std::vector<StillRecord> stillsBatch(const std::vector<std::string>& p) const override {
        return inner_.stillsBatch(p);
    }

private:
    const ExifToolReading& inner_;
};

std::string cameraMessage(std::string_view serial, std::string_view model, std::string_view firmware) {
    std::string m;
    if (!serial.empty()) m += pbBytes(5, serial);
    if (!model.empty()) m += pbBytes(10, model);
    if (!firmware.empty()) m += pbBytes(12, pbBytes(1, firmware));
    return m;
}

// A clip whose "mdat" head names a device.
std::string headClip(const TempFolder& tree, const std::string& rel, std::string_view serial,
                     std::string_view model = "", std::string_view firmware = "") {
    return tree.file(rel, mp4WithMdat(mdatPayload(cameraMessage(serial, model, firmware))));
}

// A chapter of `size` bytes (sparse): an "ftyp" box, then an "mdat" box that
// covers the rest of the file and may start with a device message.
std::string chapter(const TempFolder& tree, const std::string& rel, std::uint64_t size, std::string_view serial = "",
                    std::string_view model = "") {
    const std::string ftyp = mp4Box("ftyp", "isom\0\0\2\0isomiso2mp41");
    std::string bytes = ftyp + mp4LargeBoxHeader("mdat", size - ftyp.size());
    if (!serial.empty() || !model.empty()) bytes += mdatPayload(cameraMessage(serial, model, ""));
    const std::string path = tree.file(rel, bytes);
    std::filesystem::resize_file(path, size);
    return path;
}

}  // namespace

// --- one file --------------------------------------------------------------

TEST(ResolveIdentity, TagsAloneDecideStillsAndRawFiles) {
    const NoExifTool none;
    const struct {
        const char* name;
        std::string file;
        TagMap tags;
        Identity expected;
    } cases[] = {
        {"serial with blanks around it", "/c/DJI_0001.JPG",
         {{"SerialNumber", "  1581F5FHB22A00ABCD \n"}, {"Make", " DJI "}, {"Model", "FC8482"}, {"Firmware", " 1.2 "}},
         {"1581F5FHB22A00ABCD", "DJI", "FC8482", "1.2", "exif_serial"}},
        {"body serial followed by more words", "/c/DSCF0001.RAF",
         {{"BodySerialNumber", "5CA12345678901 rev B"}, {"Make", "FUJIFILM"}},
         {"5CA12345678901", "FUJIFILM", "", "", "body_serial"}},
        {"rejected camera serial, internal serial first token", "/c/x.dng",
         {{"CameraSerialNumber", "abc123456789"}, {"InternalSerialNumber", "\tXYZ123456789\tmore"}},
         {"XYZ123456789", "", "", "", "internal_serial"}},
        {"rejected SerialNumber, camera serial accepted", "/c/x.jpg",
         {{"SerialNumber", "sn 123"}, {"CameraSerialNumber", "AB-1234"}},
         {"AB-1234", "", "", "", "camera_serial"}},
        {"SerialNumber is taken whole, never cut", "/c/x.jpg",
         {{"SerialNumber", "ABC123456789 extra"}},
         {"", "", "", "", ""}},
        {"make only", "/c/x.heic", {{"Make", "Apple"}}, {"", "Apple", "", "", "model_only"}},
        {"no tags at all", "/c/x.jpg", {}, {}},
        {"blank Model hides ProductName", "/c/x.jpg", {{"Model", "   "}, {"ProductName", "Osmo"}}, {}},
        {"model from the first non-empty tag", "/c/x.tif",
         {{"Model", ""}, {"ProductName", ""}, {"Encoder", " Enc 1 "}, {"UniqueCameraModel", "U"}},
         {"", "", "Enc 1", "", "model_only"}},
        // A muxer's signature is no camera: the next tag names the model.
        {"FFmpeg's muxer in Encoder", "/c/x.MP4",
         {{"Encoder", "Lavf59.27.100"}, {"UniqueCameraModel", "U"}},
         {"", "", "U", "", "model_only"}},
        {"FFmpeg's encoder alone", "/c/x.mov", {{"Encoder", " Lavc59.37.100 libx264"}}, {}},
        {"a camera's own Encoder", "/c/x.MP4", {{"Encoder", "DJI Avata2"}}, {"", "", "DJI Avata2", "", "model_only"}},
        {"a model that merely begins so", "/c/x.MP4", {{"Encoder", "Lavfoo"}}, {"", "", "Lavfoo", "", "model_only"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IdentityRules::resolveIdentity(c.file, c.tags, none), c.expected) << c.name;
    }
}

TEST(ResolveIdentity, VideoHeadAndEmbeddedStream) {
    TempFolder tree;
    const NoExifTool none;
    NotingReader reader(none);

    // The mdat serial wins over the serial tags; its firmware replaces the tag's.
    const std::string a = headClip(tree, "a.MP4", "QDGJ8KA00125M", "Head Model", "fw 01.04.0500.2");
    EXPECT_EQ(IdentityRules::resolveIdentity(a, {{"Firmware", "9.9"}, {"CameraSerialNumber", "CAM123456789"}}, reader),
              Identity("QDGJ8KA00125M", "", "Head Model", "01.04.0500.2", "mdat"));
    // A model from the tags is kept over the head's.
    EXPECT_EQ(IdentityRules::resolveIdentity(a, {{"Model", "Tag Model"}}, reader).model, "Tag Model");
    EXPECT_TRUE(reader.djmdReads.empty());

    // No serial in the head: the embedded stream is asked, once.
    const std::string b = headClip(tree, "b.mov", "", "Head Only");
    reader.djmdAnswers[b] = "1581F5FHB22A00ABCD";
    EXPECT_EQ(IdentityRules::resolveIdentity(b, {}, reader), Identity("1581F5FHB22A00ABCD", "", "Head Only", "", "djmd"));
    EXPECT_EQ(reader.djmdReads, std::vector<std::string>{b});

    // Neither: the serial tags still count, and a head model alone is model_only.
    reader.djmdReads.clear();
    EXPECT_EQ(IdentityRules::resolveIdentity(b, {{"InternalSerialNumber", "INT123456789"}}, reader).step, "djmd");
    reader.djmdAnswers.clear();
    EXPECT_EQ(IdentityRules::resolveIdentity(b, {{"InternalSerialNumber", "INT123456789"}}, reader),
              Identity("INT123456789", "", "Head Only", "", "internal_serial"));
    EXPECT_EQ(IdentityRules::resolveIdentity(b, {}, reader), Identity("", "", "Head Only", "", "model_only"));

    // An accepted SerialNumber spares both the head and the stream.
    reader.djmdReads.clear();
    EXPECT_EQ(IdentityRules::resolveIdentity(a, {{"SerialNumber", "TAG123456789"}}, reader).step, "exif_serial");
    EXPECT_TRUE(reader.djmdReads.empty());
}

TEST(ResolveIdentity, OnlyVideosAndProxiesHaveTheirHeadRead) {
    TempFolder tree;
    const NoExifTool none;
    NotingReader reader(none);
    const std::string bytes = mp4WithMdat(mdatPayload(cameraMessage("QDGJ8KA00125M", "", "")));
    for (const std::string name : {"clip.srt", "clip.jpg", "clip.thm", "clip.wav"}) {
        EXPECT_EQ(IdentityRules::resolveIdentity(tree.file(name, bytes), {}, reader), Identity{}) << name;
    }
    EXPECT_TRUE(reader.djmdReads.empty());  // stills and companions never go to the stream read
    for (const std::string name : {"clip.LRF", "clip.Mp4", "clip.OSV", "clip.mov"}) {
        EXPECT_EQ(IdentityRules::resolveIdentity(tree.file(name, bytes), {}, reader).step, "mdat") << name;
    }
}

TEST(IdentityRules, ExtensionSetsAndModelKeys) {
    EXPECT_EQ(IdentityRules::mediaExts().size(), 16u);
    EXPECT_EQ(IdentityRules::companionExts().count(".lrf"), 1u);
    const struct {
        std::string model;
        std::string key;
    } keys[] = {
        {"DJI Mini 4 Pro", "Mini4Pro"}, {"dji  Avata\t2", "Avata2"}, {" \t\n", ""},     {"DJI", ""},
        {"Osmo Action 4", "OsmoAction4"}, {"FC\xC2\xA0" "8482", "FC8482"}, {"DjI air 3", "air3"}, {"Xdji", "Xdji"},
    };
    for (const auto& k : keys) EXPECT_EQ(IdentityRules::normModelKey(k.model), k.key) << k.model;
}

// --- a card tree -----------------------------------------------------------

class ResolveTreeTest : public ::testing::Test {
protected:
    void SetUp() override { fixTimeZone(); }

    TempFolder tree;
    ExifToolCLI exif{kExifTool};

    // A JPEG with the given tags, tagged once per distinct set and copied.
    std::string jpeg(const std::string& rel, const std::vector<std::string>& tags) {
        auto it = tagged_.find(tags);
        if (it == tagged_.end()) {
            const std::string base = scratch_ / ("t" + std::to_string(tagged_.size()) + ".jpg");
            makeJPEG(base);
            if (!tags.empty()) exifWrite(base, tags);
            it = tagged_.emplace(tags, base).first;
        }
        const std::string path = tree / rel;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::copy_file(it->second, path);
        return path;
    }

    IdentityRules::TreeResult resolve(const ExifToolReading& reader,
                                      std::vector<std::pair<int, int>>* calls = nullptr) {
        return IdentityRules::resolveTree(tree.path(), reader, [calls](int done, int total) {
            if (calls) calls->emplace_back(done, total);
        });
    }

private:
    TempFolder scratch_;
    std::map<std::vector<std::string>, std::string> tagged_;
};

TEST_F(ResolveTreeTest, NoMediaGivesAnEmptyResultWithoutProgress) {
    tree.file("DCIM/._DJI_0001.MP4", mp4WithMdat(mdatPayload(cameraMessage("QDGJ8KA00125M", "", ""))));
    tree.file("DCIM/notes.txt", "x");
    tree.file("DCIM/clip.mp4.part", "x");
    NotingReader reader(exif);
    std::vector<std::pair<int, int>> calls;
    EXPECT_EQ(resolve(reader, &calls), IdentityRules::TreeResult{});
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(reader.tagReads.empty());
}

TEST_F(ResolveTreeTest, NumericSerialsReachTheIdentityAsWritten) {
    jpeg("100MEDIA/A.JPG", {"-ExifIFD:SerialNumber=123456789E12", "-Make=DJI"});
    jpeg("101MEDIA/B.JPG", {"-ExifIFD:SerialNumber=000123456789"});
    jpeg("102MEDIA/C.JPG", {"-ExifIFD:SerialNumber=  123456789012  "});
    const auto result = resolve(exif);
    EXPECT_EQ(result.identities.at("100MEDIA/A.JPG"), Identity("123456789E12", "DJI", "", "", "exif_serial"));
    EXPECT_EQ(result.identities.at("101MEDIA/B.JPG").serial, "000123456789");
    EXPECT_EQ(result.identities.at("102MEDIA/C.JPG").serial, "123456789012");
}

TEST_F(ResolveTreeTest, CompanionsFollowTheirVideoAndProgressRunsFromZeroToAll) {
    headClip(tree, "100MEDIA/DJI_0001.MP4", "QDGJ8KA00125M", "Osmo", "1.2.3.4");
    tree.file("100MEDIA/dji_0001.SRT", "1\n00:00:00,000 --> 00:00:01,000\nF/2.8\n");
    tree.file("100MEDIA/DJI_0002.MP4", "not a movie");
    headClip(tree, "100MEDIA/DJI_0002.LRF", "PROXY1234567");
    tree.file("100MEDIA/sub/DJI_0001.SRT", "1\n");
    tree.file("100MEDIA/._DJI_0001.MP4", "fork");
    jpeg("100MEDIA/DJI_0003.JPG", {"-Make=DJI"});

    NotingReader reader(exif);
    std::vector<std::pair<int, int>> calls;
    const auto result = resolve(reader, &calls);

    const std::vector<std::string> order = {"100MEDIA/DJI_0001.MP4", "100MEDIA/DJI_0002.MP4", "100MEDIA/DJI_0003.JPG",
                                            "100MEDIA/DJI_0002.LRF", "100MEDIA/dji_0001.SRT",
                                            "100MEDIA/sub/DJI_0001.SRT"};
    EXPECT_EQ(result.order, order);
    const Identity video("QDGJ8KA00125M", "", "Osmo", "1.2.3.4", "mdat");
    EXPECT_EQ(result.identities.at("100MEDIA/DJI_0001.MP4"), video);
    EXPECT_EQ(result.identities.at("100MEDIA/dji_0001.SRT"), video.withStep("inherited"));
    // The proxy's video knows nothing: the proxy reads its own head.
    EXPECT_EQ(result.identities.at("100MEDIA/DJI_0002.LRF"), Identity("PROXY1234567", "", "", "", "mdat"));
    // Another folder: no inheritance, and no serial there to agree on.
    EXPECT_EQ(result.identities.at("100MEDIA/sub/DJI_0001.SRT"), Identity{});
    // Two serials in the folder: no consensus for the still.
    EXPECT_EQ(result.identities.at("100MEDIA/DJI_0003.JPG"), Identity("", "DJI", "", "", "model_only"));

    // Tags are read for every media file, inherited or not, and only for
    // them; of a file's tags, those identity stamping would write are kept.
    EXPECT_EQ(result.tags.size(), order.size());
    EXPECT_EQ(result.tags.at("100MEDIA/DJI_0003.JPG"), (TagMap{{"Make", "DJI"}}));
    EXPECT_TRUE(result.tags.at("100MEDIA/dji_0001.SRT").empty());
    EXPECT_EQ(reader.tagReads.size(), order.size());
    EXPECT_EQ(result.identities.size(), order.size());

    ASSERT_EQ(calls.size(), order.size() + 1);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i], std::make_pair(static_cast<int>(i), static_cast<int>(order.size())));
    }
}

TEST_F(ResolveTreeTest, FolderConsensusFillsOnlySingleDeviceFolders) {
    const std::vector<std::string> device = {"-ExifIFD:SerialNumber=1581F5FHB22A00ABCD", "-Make=DJI",
                                             "-Model=DJI Mini 4 Pro"};
    // One device in A; its files without serial take it unless their own
    // model or make says otherwise.
    jpeg("A/1.JPG", device);
    jpeg("A/2.JPG", device);
    jpeg("A/3.JPG", {"-Model=Mini4 pro", "-Firmware=v1"});
    jpeg("A/4.JPG", {"-Model=Avata 2"});
    jpeg("A/5.JPG", {"-Make=dji"});
    jpeg("A/6.JPG", {"-Make=GoPro"});
    jpeg("A/7.JPG", {});
    // Two devices in B: nothing is filled.
    jpeg("B/1.JPG", device);
    jpeg("B/2.JPG", {"-ExifIFD:SerialNumber=OTHER1234567", "-Make=DJI", "-Model=DJI Mini 4 Pro"});
    jpeg("B/3.JPG", {});
    // The same serial under model texts differing in case counts twice.
    jpeg("C/1.JPG", device);
    jpeg("C/2.JPG", {"-ExifIFD:SerialNumber=1581F5FHB22A00ABCD", "-Make=DJI", "-Model=DJI MINI 4 PRO"});
    jpeg("C/3.JPG", {});

    const auto result = resolve(exif);
    const auto& ids = result.identities;
    EXPECT_EQ(ids.at("A/3.JPG"), Identity("1581F5FHB22A00ABCD", "DJI", "Mini4 pro", "v1", "dir_consensus"));
    EXPECT_EQ(ids.at("A/4.JPG"), Identity("", "", "Avata 2", "", "model_only"));
    EXPECT_EQ(ids.at("A/5.JPG"), Identity("1581F5FHB22A00ABCD", "dji", "DJI Mini 4 Pro", "", "dir_consensus"));
    EXPECT_EQ(ids.at("A/6.JPG"), Identity("", "GoPro", "", "", "model_only"));
    EXPECT_EQ(ids.at("A/7.JPG"), Identity("1581F5FHB22A00ABCD", "DJI", "DJI Mini 4 Pro", "", "dir_consensus"));
    EXPECT_EQ(ids.at("B/3.JPG"), Identity{});
    EXPECT_EQ(ids.at("C/3.JPG"), Identity{});
}

TEST_F(ResolveTreeTest, ChaptersOfOneRecordingShareTheFirstIdentity) {
    const std::uint64_t big = IdentityRules::kSegmentMinBytes;
    // Folder R: a run of three chapters, only the first identified.
    chapter(tree, "R/DJI_0042.MP4", big, "QDGJ8KA00125M", "Avata 2");
    chapter(tree, "R/DJI_0043.MP4", big);
    tree.file("R/DJI_0044.MP4", "short last chapter");
    // Folder S: the first chapter is one byte short, so the run breaks after it.
    chapter(tree, "S/DJI_0042.MP4", big - 1, "QDGJ8KA00125M");
    chapter(tree, "S/DJI_0043.MP4", big);
    tree.file("S/DJI_0044.MP4", "x");
    jpeg("S/OTHER.JPG", {"-ExifIFD:SerialNumber=OTHER1234567"});  // keeps S from agreeing on one device
    // Folder T: the first chapter has only a model, the second a serial.
    chapter(tree, "T/GX010042.MP4", big, "", "Hero Model");
    chapter(tree, "T/GX010043.MP4", big, "HERO12345678");
    tree.file("T/GX010044.MP4", "x");
    jpeg("T/OTHER.JPG", {"-ExifIFD:SerialNumber=OTHER1234567"});
    // Folder U: another prefix with the same number sorts between two chapters.
    chapter(tree, "U/DJI_0042.MP4", big, "QDGJ8KA00125M");
    tree.file("U/XYZ_0042.MP4", "x");
    tree.file("U/DJI_0043.MP4", "x");
    jpeg("U/OTHER.JPG", {"-ExifIFD:SerialNumber=OTHER1234567"});
    // Folder V: the next number lives in another folder.
    tree.file("V/DJI_0043.MP4", "x");

    const auto result = resolve(exif);
    const auto& ids = result.identities;
    const Identity first("QDGJ8KA00125M", "", "Avata 2", "", "mdat");
    EXPECT_EQ(ids.at("R/DJI_0043.MP4"), first.withStep("segment_run"));
    EXPECT_EQ(ids.at("R/DJI_0044.MP4"), first.withStep("segment_run"));

    EXPECT_EQ(ids.at("S/DJI_0043.MP4"), Identity{});
    EXPECT_EQ(ids.at("S/DJI_0044.MP4"), Identity{});

    EXPECT_EQ(ids.at("T/GX010043.MP4"), Identity("HERO12345678", "", "", "", "mdat"));
    EXPECT_EQ(ids.at("T/GX010044.MP4"), Identity("", "", "Hero Model", "", "segment_run"));

    EXPECT_EQ(ids.at("U/DJI_0043.MP4"), Identity{});
    EXPECT_EQ(ids.at("U/XYZ_0042.MP4"), Identity{});
    EXPECT_EQ(ids.at("V/DJI_0043.MP4"), Identity{});
}

TEST_F(ResolveTreeTest, WithoutExiftoolOnlyVideoHeadsIdentify) {
    headClip(tree, "M/DJI_0001.MP4", "QDGJ8KA00125M", "", "01.00.0001.00");
    headClip(tree, "N/DJI_0002.MOV", "", "Model Only");
    jpeg("N/DJI_0003.JPG", {"-ExifIFD:SerialNumber=1581F5FHB22A00ABCD", "-Make=DJI"});
    const NoExifTool none;
    const auto result = resolve(none);
    EXPECT_EQ(result.identities.at("M/DJI_0001.MP4"), Identity("QDGJ8KA00125M", "", "", "01.00.0001.00", "mdat"));
    EXPECT_EQ(result.identities.at("N/DJI_0002.MOV"), Identity("", "", "Model Only", "", "model_only"));
    EXPECT_EQ(result.identities.at("N/DJI_0003.JPG"), Identity{});
    EXPECT_TRUE(result.tags.at("N/DJI_0003.JPG").empty());
}
