// The staged files hashed beside the upload: a hash is given only for the
// file as it is when asked for.

#include "engine/upload/StagedHashes.hpp"

#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <vector>

#include "support/TempFolder.hpp"

using namespace ferrow;
namespace fs = std::filesystem;

TEST(StagedHashes, GivesTheHashOfTheFileAsItIsWhenAsked) {
    struct Case {
        const char* name;
        bool listed;         // among the files hashed beside the upload
        bool stoppedBefore;  // the run was stopped before any was read
        bool rewritten;      // written again once its hash was taken
    };
    for (const Case& c : {Case{"listed", true, false, false}, Case{"listed, then rewritten", true, false, true},
                          Case{"not listed", false, false, false}, Case{"stopped at once", true, true, false},
                          Case{"stopped, then rewritten", true, true, true}}) {
        SCOPED_TRACE(c.name);
        test::TempFolder t;
        const std::vector<std::string> rels{"100MEDIA/A.MP4", "100MEDIA/B.MP4", "100MEDIA/C.JPG"};
        for (const auto& rel : rels) {
            fs::create_directories((t / rel).parent_path());
            test::writeFile(t / rel, std::string(300'000, rel[9]));
        }
        std::stop_source stop;
        if (c.stoppedBefore) stop.request_stop();
        const std::string asked = "100MEDIA/B.MP4";
        StagedHashes hashes(t.path(), c.listed ? rels : std::vector<std::string>{"100MEDIA/A.MP4"}, 2,
                            stop.get_token());
        const auto first = hashes.of(asked);
        ASSERT_TRUE(first);
        EXPECT_EQ(first, ContentHash::ofFile(t / asked));
        if (c.rewritten) {
            // The same size, another byte: only the file's identity tells.
            test::writeFile(t / asked, std::string(299'999, 'B') + "x");
            const auto now = hashes.of(asked);
            ASSERT_TRUE(now);
            EXPECT_NE(now, first);
            EXPECT_EQ(now, ContentHash::ofFile(t / asked));
        }
        // A file that is not there has no hash.
        EXPECT_EQ(hashes.of("100MEDIA/GONE.MP4"), std::nullopt);
    }
}
