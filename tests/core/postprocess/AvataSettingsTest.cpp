/*
 * Checks the path from a clip's metadata to the settings report of a card. A comment tag is parsed
 * into stabilisation and view, the records are grouped into rows of equal settings, and the report
 * is then turned into log lines, ready counts and coloured lamps. Most tests feed values written
 * by hand; the last one tags real clips and reads them back through exiftool, both started per
 * read and kept running.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "FakeGyroflow.hpp"
#include "foundation/JSONValue.hpp"
#include "postprocess/AvataSettings.hpp"
#include "support/ExifToolCommands.hpp"
#include "support/MediaFixtures.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using namespace ferrow::AvataSettings;
using test::TempFolder;
namespace fs = std::filesystem;

namespace {

// An unknown setting keeps the text it was read from, which the log lines and lamps then show; the
// known kinds below leave it empty.
EIS unknownEIS(const std::string& text) { return {EIS::Kind::unknown, text}; }
FOV unknownFOV(const std::string& text) { return {FOV::Kind::unknown, text}; }
const EIS kOff{EIS::Kind::off, ""};
const EIS kRS{EIS::Kind::rockSteady, ""};
const EIS kHS{EIS::Kind::horizonSteady, ""};
const FOV kNormal{FOV::Kind::normal, ""};
const FOV kMax{FOV::Kind::max, ""};
const FOV kLinear{FOV::Kind::linear, ""};

// Size and rate are JSON values rather than numbers, so that a test can also pass text or null, as
// in the records for B and Y.
JSONObject record(const std::string& file, const std::string& encoder, const std::string& comment, JSONValue width,
                  JSONValue height, JSONValue rate) {
    return JSONObject{{"SourceFile", file}, {"Encoder", encoder},     {"Comment", comment},
                      {"ImageWidth", width}, {"ImageHeight", height}, {"VideoFrameRate", rate}};
}

}  // namespace

TEST(AvataSettings, CommentsGiveStabilisationAndView) {
    using Parsed = std::optional<std::pair<EIS, FOV>>;
    struct Case {
        std::string comment;
        Parsed parsed;
    };
    // Keys and values are read without regard to case or surrounding blanks. If one setting is
    // missing it becomes unknown with a dash as its text; if neither has a value there is no
    // result. Values match whole, so "HS2" is not taken for HS.
    const Case cases[] = {
        {"DE=x;EIS:rs;FOV:max", std::make_pair(kRS, kMax)},
        {"EIS: HS ; FOV : linear", std::make_pair(kHS, kLinear)},
        {"EIS:OFF", std::make_pair(kOff, unknownFOV("\u2014"))},
        {"FOV:Normal", std::make_pair(unknownEIS("\u2014"), kNormal)},
        {"EIS:HS2;FOV:Wide", std::make_pair(unknownEIS("HS2"), unknownFOV("Wide"))},
        // A later pair overrides an earlier one; pieces without a value are
        // ignored.
        {"EIS:RS;;EIS:off;FOV:;FOV:normal", std::make_pair(kOff, kNormal)},
        {"EIS:;FOV:", std::nullopt},
        {"DE=1;ISO:100", std::nullopt},
        {"", std::nullopt},
        // Line ends are no blanks: the value keeps them.
        {"EIS:RS\n", std::make_pair(unknownEIS("RS\n"), unknownFOV("\u2014"))},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.comment), c.parsed) << c.comment;
}

TEST(AvataSettings, FrameRatesGoToTheNearestHundredth) {
    // Trailing zeros go after rounding: 29.999 becomes 30.00 and prints as "30". A number given as
    // text counts, while other text, null and true give an empty string.
    const std::vector<std::pair<JSONValue, std::string>> cases = {
        {59.9401, "59.94"}, {50, "50"}, {29.999, "30"}, {119.88, "119.88"}, {29.97, "29.97"},
        {"100", "100"},     {59.9, "59.9"}, {"fast", ""},  {JSONValue(), ""},   {true, ""},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(fpsText(&value), text) << value.dumps();
    // A null pointer is allowed and gives the same empty text.
    EXPECT_EQ(fpsText(nullptr), "");
}

TEST(AvataSettings, RecordsOfACardGroupIntoRowsMostClipsFirst) {
    // The order matters, since records are picked by index further down: 0 to 11 are the A clips,
    // 12 to 14 the B clips, 15 is C, 16 is D, 17 is Y and 18 is Z.
    std::vector<JSONObject> records;
    for (int i = 0; i < 12; ++i)
        records.push_back(record("/d/A" + std::to_string(10 + i) + ".MP4", "DJI Avata2", "EIS:RS;FOV:max", 3840,
                                 2160, 59.9401));
    // The blanks and tab around the encoder and the width given as text must not keep these clips
    // out or apart: the rows below have them as DJI Avata2 at 1920.
    for (int i = 0; i < 3; ++i)
        records.push_back(record("/d/B" + std::to_string(i) + ".MP4", " DJI Avata2\t", "EIS:OFF;FOV:Normal", "1920",
                                 1080, 50));
    // Skipped: another drone, and a comment without settings.
    records.push_back(record("/d/C.MP4", "DJI Mini 4 Pro", "EIS:OFF;FOV:Normal", 1, 1, 1));
    records.push_back(record("/d/D.MP4", "DJI Avata2", "nothing here", 1, 1, 1));
    // Equal counts: the greater example name first.
    records.push_back(record("/d/Y.MP4", "DJI Neo2", "EIS:OFF", "wide", JSONValue(), "x"));
    records.push_back(record("/d/Z.MP4", "DJI Neo2", "EIS:HS", 0, 0, 30));

    // The callback tells by full path whether a clip has subtitles. It says yes for B0 alone,
    // which splits the three B clips into a row of one and a row of two, as subtitles are part of
    // what a row has in common.
    const auto report = group("CARD", records, [](const std::string& clip) { return clip == "/d/B0.MP4"; });
    ASSERT_TRUE(report);
    EXPECT_EQ(report->card, "CARD");
    EXPECT_EQ(report->model, "DJI Avata2");  // the Avata 2 wins over the Neo 2
    // Listed by kind of clip, not in report order; the comparisons below pair them up.
    const std::vector<Row> rows = {
        {{kRS, kMax, 3840, 2160, "59.94", false}, 12, "A10.MP4"},
        {{kOff, kNormal, 1920, 1080, "50", true}, 1, "B0.MP4"},
        {{kOff, kNormal, 1920, 1080, "50", false}, 2, "B1.MP4"},
        {{kHS, unknownFOV("\u2014"), 0, 0, "30", false}, 1, "Z.MP4"},
        {{kOff, unknownFOV("\u2014"), 0, 0, "", false}, 1, "Y.MP4"},
    };
    // Sorted: 12, then 2, then the ones by descending example.
    ASSERT_EQ(report->rows.size(), 5u);
    EXPECT_EQ(report->rows[0], rows[0]);
    EXPECT_EQ(report->rows[1], rows[2]);
    EXPECT_EQ(report->rows[2], rows[3]);
    EXPECT_EQ(report->rows[3], rows[4]);
    EXPECT_EQ(report->rows[4], rows[1]);
    // 12 + 3 + 2: C and D are not counted.
    EXPECT_EQ(report->total(), 17);
    // Ready means stabilisation is off: the three B clips and Y. Missing subtitles, an unknown
    // view or an unknown size do not hold a clip back.
    EXPECT_EQ(report->ready(), 4);
    EXPECT_FALSE(report->allReady());
    EXPECT_TRUE(report->isAvata2());
    ASSERT_GE(logLines(*report).size(), 4u);
    // Y's width "wide" and null height both became 0, hence "unknown size", and its rate "x"
    // became empty text, which leaves two spaces before "fps".
    EXPECT_EQ(logLines(*report)[3],
              "  1 \u00d7 DJI Avata2: EIS OFF \u00b7 view \u2014 \u00b7 unknown size @  fps \u00b7 subtitles no  "
              "(e.g. Y.MP4)");

    // Only another drone's clips: no report.
    EXPECT_EQ(group("CARD", {records[15]}, nullptr), std::nullopt);
    EXPECT_EQ(group("CARD", {}, nullptr), std::nullopt);
    // All off: every clip ready; a Neo 2 alone is no Avata 2.
    const auto neo = group("CARD", {records[17]}, nullptr);
    ASSERT_TRUE(neo);
    EXPECT_TRUE(neo->allReady());
    EXPECT_FALSE(neo->isAvata2());
}

TEST(AvataSettings, LampsTellEachSettingWithItsLightAndTip) {
    const auto stable = lamps({kOff, kNormal, 3840, 2160, "100", true});
    // The order is fixed: stabilisation, view, size and speed, subtitles. The checks here and
    // below go by index.
    ASSERT_EQ(stable.size(), 4u);
    EXPECT_EQ(stable[0], (Lamp{"Stabilization", "Off", Light::green, ""}));
    EXPECT_EQ(stable[1], (Lamp{"View", "Normal (Wide in the goggles)", Light::green, ""}));
    EXPECT_EQ(stable[2], (Lamp{"Size and speed", "3840\u00d72160 \u00b7 100 fps", Light::blue, ""}));
    EXPECT_EQ(stable[3], (Lamp{"Subtitles", "File present", Light::green, ""}));

    struct Case {
        Combo combo;
        std::vector<std::pair<std::string, Light>> valuesAndLights;
    };
    // Stabilisation that is known to be on is red, while an unrecognised value such as "HS2" is
    // blue and shown as read. An empty rate drops the speed part altogether, so the last case
    // reads just "1×1".
    const Case cases[] = {
        {{kRS, kMax, 0, 0, "", false},
         {{"RockSteady on", Light::red}, {"MAX", Light::blue}, {"unknown size", Light::blue},
          {"No subtitle file", Light::gray}}},
        {{kHS, kLinear, 1920, 1080, "59.94", false},
         {{"HorizonSteady on", Light::red}, {"Linear", Light::blue}, {"1920\u00d71080 \u00b7 59.94 fps", Light::blue},
          {"No subtitle file", Light::gray}}},
        {{unknownEIS("HS2"), unknownFOV("Wide"), 1, 1, "", true},
         {{"HS2", Light::blue}, {"Wide", Light::blue}, {"1\u00d71", Light::blue}, {"File present", Light::green}}},
    };
    for (const auto& c : cases) {
        const auto got = lamps(c.combo);
        ASSERT_EQ(got.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(got[i].value, c.valuesAndLights[i].first);
            EXPECT_EQ(got[i].light, c.valuesAndLights[i].second) << got[i].value;
            // Every lamp that is not green and not the size has its tip.
            EXPECT_EQ(got[i].tip.empty(), got[i].light == Light::green || i == 2) << got[i].value;
        }
    }
    const auto rs = lamps({kRS, kNormal, 1, 1, "", false}), hs = lamps({kHS, kNormal, 1, 1, "", false});
    ASSERT_FALSE(rs.empty());
    ASSERT_FALSE(hs.empty());
    // Both kinds of stabilisation give the same advice, although their values differ.
    EXPECT_EQ(rs[0].tip, hs[0].tip);
}

TEST(AvataSettings, TheDemoReportHasSixteenClipsNineReady) {
    const auto demo = demoReport();
    EXPECT_EQ(demo.card, "TF256_AV2.1");
    EXPECT_EQ(demo.total(), 16);
    EXPECT_EQ(demo.ready(), 9);
    ASSERT_GE(logLines(demo).size(), 4u);
    EXPECT_EQ(logLines(demo)[3],
              "  1 \u00d7 DJI Avata2: EIS HS2 \u00b7 view Linear \u00b7 1920\u00d71080 @ 59.94 fps \u00b7 subtitles "
              "no  (e.g. DJI_demo.MP4)");
}

TEST(AvataSettings, ExiftoolTaggedClipsGiveTheReportLine) {
    TempFolder dir;
    const fs::path dcim = dir.folder("DCIM");
    const auto tag = [&](const std::string& name, const std::string& comment, const std::string& encoder) {
        const std::string path = (dcim / "100MEDIA" / name).string();
        // The clip has to exist before exiftool can write the tags into it.
        test::makeSizedClip(path, 0.2);
        test::exifWrite(path, {"-Comment=" + comment, "-Encoder=" + encoder});
        return path;
    };
    tag("DJI_0001.MP4", "DE=1;EIS:OFF;FOV:Normal", "DJI Avata2");
    tag("DJI_0002.MP4", "DE=1;EIS:OFF;FOV:Normal", "DJI Avata2");
    // The lower-case .mov shows that the extension need not be .MP4 for a clip to be found.
    const auto stabilised = tag("DJI_0003.mov", "EIS:RS;FOV:Normal", "DJI Avata2");
    tag("DJI_0004.MP4", "EIS:OFF;FOV:Normal", "DJI Mini 4 Pro");
    // Shares folder and base name with the .mov clip, which is what puts "subtitles yes" on that
    // row.
    dir.file("DCIM/100MEDIA/DJI_0003.SRT", "1\n00:00:00,000 --> 00:00:01,000\nGPS\n");

    // Lies outside DCIM and gets no settings tags, so it stays out of the report and has no
    // stabilisation to tell when asked for by itself.
    const std::string plain = (dir.path() / "plain.mp4").string();
    test::makeSizedClip(plain, 0.2);

    // A run of exiftool per read, and the card run's long-lived exiftool,
    // which must give the same answers from one start.
    for (const auto kind : {test::ExifToolKind::oneOff, test::ExifToolKind::stayOpen}) {
        SCOPED_TRACE(test::kindName(kind));
        const test::ExifToolUnderTest exiftool = test::exifToolOf(kind, test::kExifTool);
        const auto report = read("AV2_CARD", dcim.string(), exiftool.command, 60);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->model, "DJI Avata2");
        EXPECT_EQ(logLines(*report),
                  (std::vector<std::string>{
                      "  2 \u00d7 DJI Avata2: EIS OFF \u00b7 view Normal \u00b7 320\u00d7240 @ 30 fps \u00b7 subtitles "
                      "no  (e.g. DJI_0001.MP4)",
                      "  1 \u00d7 DJI Avata2: EIS RS \u00b7 view Normal \u00b7 320\u00d7240 @ 30 fps \u00b7 subtitles "
                      "yes  (e.g. DJI_0003.mov)"}));
        EXPECT_EQ(report->ready(), 2);

        // One clip at a time, as the stabilising queue asks.
        EXPECT_EQ(eis(stabilised, exiftool.command), kRS);
        EXPECT_EQ(eis(dcim / "100MEDIA/DJI_0001.MP4", exiftool.command), kOff);
        EXPECT_EQ(eis(plain, exiftool.command), std::nullopt);

        // Nothing of an Avata 2 or Neo 2: no report.
        EXPECT_EQ(read("X", (dir.path() / "empty").string(), exiftool.command, 60), std::nullopt);
        if (kind == test::ExifToolKind::stayOpen) {
            // The two folder reads and three single clip queries above all went through one
            // process.
            EXPECT_EQ(exiftool.started(), 1);
        }

        // No exiftool, or none that runs: no answer.
        const test::ExifToolUnderTest missing = test::exifToolOf(kind, "/nonexistent/exiftool");
        EXPECT_EQ(eis(dir.path() / "missing.mp4", missing.command), std::nullopt);
        // This folder gave a report just above, so the missing answer comes from the tool and not
        // from the clips.
        EXPECT_EQ(read("X", dcim.string(), missing.command, 60), std::nullopt);
    }
    // An empty command is a valid argument too and gives no answer.
    EXPECT_EQ(eis(plain, ToolCommand{}), std::nullopt);
    EXPECT_EQ(read("X", dcim.string(), ToolCommand{}, 60), std::nullopt);
}
