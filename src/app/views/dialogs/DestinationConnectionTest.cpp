/*
 * Tests a destination in the way its upload method calls for and reports a sentence, with a region
 * where one was learned. run picks a folder check, an rclone test or an S3 test; each works only
 * from the job and the tools it is given. The folder check also builds its sentence from the free
 * space and the kind of disk, looking up the mount's file system when the kind alone says too
 * little.
 */
#include "app/views/dialogs/DestinationConnectionTest.hpp"

#include <cstdio>
#include <filesystem>
#include <variant>

#include "destinations/RcloneRunner.hpp"
#include "destinations/RemoteTest.hpp"
#include "destinations/S3Connection.hpp"
#include "foundation/ASCII.hpp"
#include "metadata/ToolSearch.hpp"
#include "platform/MountTable.hpp"

namespace ferrow::DestinationConnectionTest {

namespace fs = std::filesystem;

namespace {

Tested failed(std::string why) { return {Error{0, std::move(why)}, std::nullopt}; }

// The file system type is looked up only for the kind "other", the one case in which diskLabel
// reads it; other kinds spare the walk through the mount table.
Tested folderCheck(const Job& job) {
    const auto info = LocalDestination::validate(job.folder, 0, folderTimeoutSec, job.avoiding);
    if (!info) return {info.error(), std::nullopt};
    const std::string type = info->kind == LocalDestination::Kind::other ? fileSystemType(job.folder) : std::string();
    return {readyText(diskLabel(info->kind, type), info->freeBytes), std::nullopt};
}

std::string spaced(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c == '_') c = ' ';
    return out;
}

// Checks what can be known without the network first, so a missing tool, field or location is
// named before RemoteTest runs. An unset rclone function ends the same way as one that finds
// nothing.
Tested remoteTest(const Job& job, const Tools& tools) {
    const std::optional<std::string> rclone = tools.rclone ? tools.rclone() : std::nullopt;
    if (!rclone) return failed("The bundled rclone is missing.");

    for (const RemoteProvider& provider : job.providers) {
        if (provider.name != job.remote.provider) continue;
        for (const RemoteField& field : provider.fields) {
            // Switches are never asked for, even when marked required.
            if (!field.required || field.isBool) continue;
            const auto value = job.remote.values.find(field.name);
            const auto secret = job.remoteSecrets.find(field.name);
            const bool hasValue = value != job.remote.values.end() && !value->second.empty();
            const bool hasSecret = secret != job.remoteSecrets.end() && !secret->second.empty();
            // A field may be filled from the plain values or from the secrets, and an empty string
            // in either counts as missing. For a field named "app_key" the message reads "Fill in
            // app key."
            if (!hasValue && !hasSecret) return failed("Fill in " + spaced(field.name) + ".");
        }
        // Only the first provider with the remote's name is checked. A name that matches none
        // skips the field check and goes on to the location.
        break;
    }
    if (job.remote.location.empty()) {
        return failed(job.remote.provider == "b2" ? "Enter the bucket name." : "Enter the folder.");
    }
    const std::string binary = *rclone;
    // The obscuring callback holds its own copy of the rclone path, so it does not depend on this
    // function's locals.
    const RcloneTarget target = RcloneRunner::remoteTarget(
        job.remote, job.remoteSecrets, job.providers, binary,
        [binary](const std::string& value) { return RcloneRunner::obscure(value, binary); },
        tools.knownHostsFile.empty() ? RcloneRunner::defaultKnownHostsFile() : tools.knownHostsFile);
    return {RemoteTest::run(target, job.remote.provider, job.pilotID), std::nullopt};
}

Tested s3Test(const Job& job, const Tools& tools) {
    std::unique_ptr<S3Transport> transport =
        tools.s3Transport ? tools.s3Transport() : std::make_unique<CurlS3Transport>();
    std::optional<std::string> named;
    // The test can write a region to named even when it fails and there is no result to read one
    // from.
    const Result<S3Connected> result =
        S3Connection::test(job.method, job.s3, job.secret, job.pilotID, *transport, &named);
    // A failed test still hands back the region the service named.
    const std::optional<std::string> region = result ? result->region : named;
    Tested tested{result ? Result<std::string>(result->message) : Result<std::string>(result.error()), std::nullopt};
    // Only the AWS method reports a region; for other methods, or when the region is empty, the
    // field stays unset.
    if (job.method == UploadMethod::s3AWS && region && !region->empty()) tested.region = region;
    return tested;
}

}  // namespace

Tools Tools::standard() {
    Tools tools;
    // The search for rclone runs when a test calls this, not when the tools are put together.
    tools.rclone = [] { return ToolSearch::forProcess("rclone").find("rclone"); };
    tools.s3Transport = [] { return std::make_unique<CurlS3Transport>(); };
    return tools;
}

Tested run(const Job& job, const Tools& tools) {
    switch (job.method) {
        case UploadMethod::localFolder: return folderCheck(job);
        case UploadMethod::rclone: return remoteTest(job, tools);
        case UploadMethod::s3AWS:
        case UploadMethod::s3Custom:
        case UploadMethod::unset: break;
    }
    // Both S3 methods and unset leave the switch and end here.
    return s3Test(job, tools);
}

std::string readyText(std::string_view label, std::int64_t freeBytes) {
    char gb[32];
    // Gigabytes are decimal: 123,600,000,000 bytes reads "124 GB", and anything well under half a
    // gigabyte reads "0 GB".
    std::snprintf(gb, sizeof gb, "%.0f", static_cast<double>(freeBytes) / 1'000'000'000.0);
    return "Ready — " + std::string(label) + ", " + gb + " GB free.";
}

std::string diskLabel(LocalDestination::Kind kind, std::string_view fsType) {
    if (kind != LocalDestination::Kind::other) return std::string(LocalDestination::label(kind));
    // Lower case makes the comparisons below indifferent to case, and the type is also shown that
    // way: "EXT4" gives "a Linux disk (ext4)".
    const std::string t = ASCII::lowercased(fsType);
    if (t == "ext2" || t == "ext3" || t == "ext4") return "a Linux disk (" + t + ")";
    if (t == "btrfs") return "a Linux disk (Btrfs)";
    if (t == "xfs") return "a Linux disk (XFS)";
    if (t == "f2fs") return "a Linux disk (F2FS)";
    if (t == "zfs") return "a ZFS disk";
    if (t == "tmpfs" || t == "ramfs") return "a memory disk (" + t + ")";
    if (t == "fuse.sshfs") return "an SSHFS network share";
    if (t == "ceph") return "a Ceph network share";
    return std::string(LocalDestination::label(kind));
}

std::string fileSystemType(const std::string& folder) {
    std::error_code ec;
    // Links are resolved first, so the mount found is that of the folder a link leads to; the end
    // of the path need not exist. On an error the result is no use, and the path as given is
    // looked up instead.
    fs::path path = fs::weakly_canonical(folder, ec);
    if (ec) path = folder;
    const auto entry = MountTable::entryFor(MountTable::visible(MountTable::current()), path.string());
    return entry ? entry->fsType : std::string();
}

}  // namespace ferrow::DestinationConnectionTest
