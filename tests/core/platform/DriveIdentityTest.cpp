// A chosen drive known by its file system: the same drive is the one at the
// same mount point with the same UUID (or, without one, from the same
// device), and it is there only while the mount table says so.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/DriveIdentity.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;

MountEntry driveMountEntry(std::string point, std::string source) {
    MountEntry e;
    e.mountPoint = std::move(point);
    e.fsType = "ext4";
    e.source = std::move(source);
    e.options = "rw";
    e.major = 250;
    e.minor = 7;
    return e;
}

TEST(DriveIdentity, TheSameDriveIsItsFileSystemWhereItWasMounted) {
    struct Case {
        const char* what;
        DriveIdentity other;
        bool same;
    };
    const DriveIdentity chosen{"/media/pilot/FCACHE", "/dev/sdb1", "1111-AAAA"};
    const Case cases[] = {
        {"as chosen", chosen, true},
        {"on another device node", {"/media/pilot/FCACHE", "/dev/sdc1", "1111-AAAA"}, true},
        {"another file system on the same node", {"/media/pilot/FCACHE", "/dev/sdb1", "2222-BBBB"}, false},
        {"its UUID unknown now: the device decides", {"/media/pilot/FCACHE", "/dev/sdb1", ""}, true},
        {"its UUID unknown, another device", {"/media/pilot/FCACHE", "/dev/sdc1", ""}, false},
        {"mounted elsewhere", {"/media/pilot/FCACHE1", "/dev/sdb1", "1111-AAAA"}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(chosen.sameDrive(c.other), c.same) << c.what;
}

TEST(DriveIdentity, ItIsPresentOnlyWhileTheMountTableHoldsItThere) {
    test::TempFolder t;
    // The links udev keeps: a UUID's name leading to its device.
    const fs::path device = t.file("dev/sdb1", "");
    fs::create_directories(t / "by-uuid");
    fs::create_symlink(device, t / "by-uuid/1111-AAAA");
    std::vector<MountEntry> table{driveMountEntry("/", "/dev/root"), driveMountEntry("/media/pilot/FCACHE", device.string())};
    const DriveIdentity::Sources sources{[&table] { return table; }, (t / "by-uuid").string()};

    const std::optional<DriveIdentity> chosen = DriveIdentity::at("/media/pilot/FCACHE/", sources);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, (DriveIdentity{"/media/pilot/FCACHE", device.string(), "1111-AAAA"}));
    EXPECT_EQ(DriveIdentity::holding("/media/pilot/FCACHE/Ferrow/not-made-yet", sources), chosen);
    EXPECT_EQ(DriveIdentity::at("/media/pilot", sources), std::nullopt) << "a folder that is no mount point";
    EXPECT_TRUE(chosen->present(sources));
    const JSONValue stored(chosen->json());
    EXPECT_EQ(DriveIdentity::fromJSON(&stored), chosen);

    table.pop_back();  // unmounted: its folder may stay, the drive is gone
    EXPECT_FALSE(chosen->present(sources));
    EXPECT_EQ(DriveIdentity::holding("/media/pilot/FCACHE/Ferrow", sources)->mountPoint, "/");
    table.push_back(driveMountEntry("/media/pilot/FCACHE", "/dev/sdz9"));  // another drive in its place
    EXPECT_FALSE(chosen->present(sources));

    EXPECT_EQ(DriveIdentity::fromJSON(nullptr), std::nullopt);
    const JSONValue partial(JSONObject{{"mount_point", "/media/pilot/FCACHE"}});
    EXPECT_EQ(DriveIdentity::fromJSON(&partial), std::nullopt);
}

}  // namespace
}  // namespace ferrow
