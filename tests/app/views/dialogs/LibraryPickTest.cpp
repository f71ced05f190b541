// Where the hand-picking dialogs start: the library's own folder of the
// footage when the destination is a folder, else the nearest folder of it
// that exists.

#include <gtest/gtest.h>

#include <set>

#include "app/views/dialogs/LibraryPick.hpp"

namespace ferrow {
namespace {

TEST(LibraryPick, TheDialogsStartInTheLibrarysFolderOfTheirFootage) {
    // The expected start folders are exact strings, and "" means that the dialog gets no start
    // folder.
    struct Case {
        const char* what;
        JSONObject prefs;
        std::set<std::string> folders;  // the folders that exist
        std::string stabilize, panoramas;
    };
    const JSONObject library{{"upload_method", "local_folder"}, {"local_folder", "/srv/footage"}};
    // The search begins at the Catalog folder and moves up one parent at a time. With only Videos
    // there, clips stop at /srv/footage/Videos, while panoramas find neither Photographs/Catalog
    // nor Photographs and end at /srv/footage. It goes no higher than the library folder: in the
    // third case /srv exists and the answer is still empty. In the last case the folder exists,
    // but the preferences name no library.
    const Case cases[] = {
        {"both catalogs there", library, {"/srv/footage", "/srv/footage/Videos", "/srv/footage/Videos/Catalog",
                                          "/srv/footage/Photographs", "/srv/footage/Photographs/Catalog"},
         "/srv/footage/Videos/Catalog", "/srv/footage/Photographs/Catalog"},
        {"only the videos folder", library, {"/srv/footage", "/srv/footage/Videos"}, "/srv/footage/Videos",
         "/srv/footage"},
        {"the library drive is gone", library, {"/srv"}, "", ""},
        {"no library folder", JSONObject{{"upload_method", "s3"}}, {"/srv/footage"}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Folders are looked up in the case's set, so no disk is touched. The match is by exact
        // text, so a path with a trailing slash would count as absent.
        const auto isFolder = [&](const std::string& p) { return c.folders.count(p) > 0; };
        const LibraryPick::Plan clips = LibraryPick::stabilize(c.prefs, isFolder);
        EXPECT_EQ(clips.startIn, c.stabilize);
        // Files may be picked for stabilizing but not for panoramas, and this holds in each case,
        // also when there is no start folder.
        EXPECT_TRUE(clips.filesToo);
        EXPECT_EQ(clips.title, "Stabilize");
        const LibraryPick::Plan panoramas = LibraryPick::panoramas(c.prefs, isFolder);
        EXPECT_EQ(panoramas.startIn, c.panoramas);
        EXPECT_FALSE(panoramas.filesToo);
        EXPECT_EQ(panoramas.title, "Scan for Panoramas");
    }
}

}  // namespace
}  // namespace ferrow
