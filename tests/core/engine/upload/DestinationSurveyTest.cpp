// The look at a ready folder's destination before it goes up: where the date
// folder goes and what is still to send there.

#include <gtest/gtest.h>

#include "core/engine/UploadRig.hpp"
#include "engine/copy/FolderFindings.hpp"
#include "engine/upload/DestinationCheck.hpp"
#include "engine/upload/DestinationSurvey.hpp"

using namespace ferrow;
using namespace ferrow::test;
namespace fs = std::filesystem;

TEST(DestinationSurveyTest, AFolderNotThereYetNeedsNoListingAndOneThereIsAlwaysListed) {
    enum class There { nothing, sameFile, otherFootage };
    struct Case {
        const char* name;
        There there;
        bool rclone;                                // the real tool, or one that cannot start
        const char* dateFolder;                     // after the run's date
        std::optional<std::uint64_t> bytesToUpload;  // of the 3 + 5 staged bytes
    };
    const Case cases[] = {
        {"nothing there, no tool at hand", There::nothing, false, "", 8},
        {"nothing there", There::nothing, true, "", 8},
        // A folder that is there is never taken as empty: without the tool
        // it cannot be listed, and nothing is counted as sent.
        {"the same file there, no tool at hand", There::sameFile, false, "", std::nullopt},
        {"the same file there", There::sameFile, true, "", 5},
        {"other footage there", There::otherFootage, true, "-2", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UploadRig rig;
        const RcloneTarget target =
            RcloneRunner::localTarget(c.rclone ? kRclone : "/nonexistent/rclone", rig.destRoot.string() + "/");
        rig.open(rig.settings(target));
        rig.cardFile("DCIM/100MEDIA/A.JPG", "abc");
        rig.cardFile("DCIM/100MEDIA/B.MP4", "video");
        const UploadRig::Staged st = rig.stage();
        const std::string dst = DestinationCheck::destinationIn(*rig.session, st.src, "fpv", rig.session->date());
        const auto folder = UploadDestination::of(target)->folderOf(dst);
        ASSERT_TRUE(folder);
        if (c.there != There::nothing) {
            fs::create_directories(fs::path(*folder) / "DCIM/100MEDIA");
            writeFile(fs::path(*folder) / "DCIM/100MEDIA/A.JPG", c.there == There::sameFile ? "abc" : "xyz");
        }
        const DestinationSurvey::Chosen chosen = DestinationSurvey::survey(*rig.session, st.src, st.localDCIM, FolderFindings{});
        EXPECT_EQ(chosen.dateFolder, rig.session->date() + c.dateFolder);
        EXPECT_EQ(chosen.bytesToUpload, c.bytesToUpload);
        EXPECT_EQ(contains(rig.logText(), "could not be listed"), !c.bytesToUpload.has_value());
    }
}
