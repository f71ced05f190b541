/*
 * Pins how exiftool's JSON output becomes text without losing digits. quoteNumbers puts number
 * literals in quotes so that 1.10 keeps its last zero, identityTags turns the output into one
 * file's tag map, and stills makes one record for each object. The tests compare whole results, so
 * an extra or missing entry fails as well as a wrong one.
 */
#include <gtest/gtest.h>

#include "metadata/ExifToolJSON.hpp"

using namespace ferrow;

TEST(ExifToolJSON, NumbersKeepTheTextExiftoolWrote) {
    EXPECT_EQ(ExifToolJSON::quoteNumbers(R"([{"A": 1.10, "B": -0, "C": [123456789E12, 7], "D": "x 12 \" 3", "E": true}])"),
              R"([{"A": "1.10", "B": "-0", "C": ["123456789E12", "7"], "D": "x 12 \" 3", "E": true}])");
    // Text that is not one number literal is left alone.
    EXPECT_EQ(ExifToolJSON::quoteNumbers("[01, 1., -]"), "[01, 1., -]");
    // The two backslashes are one escaped backslash, so the quote after them closes the string and
    // 5 lies outside it.
    EXPECT_EQ(ExifToolJSON::quoteNumbers(R"(["a\\", 5])"), R"(["a\\", "5"])");
}

TEST(ExifToolJSON, IdentityTagValuesBecomeText) {
    // The second object adds nothing: its Make appears nowhere in the expected map. A list gives
    // its first element, so [[1, "a"]] leaves the inner list as text.
    const TagMap tags = ExifToolJSON::identityTags(R"([{
  "SourceFile": "/card/DJI_0001.JPG",
  "Make": ["DJI", "Other"],
  "Model": [],
  "SerialNumber": 123456789012345,
  "BodySerialNumber": 123456789E12,
  "Firmware": 1.10,
  "CameraSerialNumber": null,
  "InternalSerialNumber": true,
  "ProductName": "False",
  "Encoder": {"Name": "x", "Rev": 2},
  "UniqueCameraModel": [[1, "a"]]
}, {"SourceFile": "/card/second.jpg", "Make": "Second"}])");
    const TagMap expected = {
        {"SourceFile", "/card/DJI_0001.JPG"},
        {"Make", "DJI"},
        {"Model", ""},
        {"SerialNumber", "123456789012345"},
        {"BodySerialNumber", "123456789E12"},
        {"Firmware", "1.10"},
        {"CameraSerialNumber", ""},
        {"InternalSerialNumber", "True"},
        {"ProductName", "False"},
        {"Encoder", R"({"Name": "x", "Rev": "2"})"},
        {"UniqueCameraModel", R"(["1", "a"])"},
    };
    EXPECT_EQ(tags, expected);
}

TEST(ExifToolJSON, OutputThatIsNotAnArrayOfObjectsGivesNothing) {
    for (const char* out : {"", "not json", "{}", "[]", "[1, 2]", R"([{"Make": "A"}, 3])", R"({"Make": "A"})",
                            R"([{"Make": "A"})"}) {
        EXPECT_TRUE(ExifToolJSON::identityTags(out).empty()) << out;
        EXPECT_TRUE(ExifToolJSON::stills(out).empty()) << out;
    }
}

TEST(ExifToolJSON, StillRecordsUseTheSimplerRule) {
    const auto records = ExifToolJSON::stills(R"([
  {"SourceFile": "/a.jpg", "SerialNumber": 42, "Model": null, "Make": true, "InternalSerialNumber": ["x"]},
  {"SourceFile": "/b.jpg", "SerialNumber": "0042", "InternalSerialNumber": "IN1", "Model": "M", "Make": false},
  {}
])");
    ASSERT_EQ(records.size(), 3u);
    // Here a list gives empty text and true gives "1", where identityTags gives the first element
    // and "True".
    EXPECT_EQ(records[0], (StillRecord{"/a.jpg", "42", "", "", "1"}));
    EXPECT_EQ(records[1], (StillRecord{"/b.jpg", "0042", "IN1", "M", "0"}));
    EXPECT_EQ(records[2], StillRecord{});
}
