#pragma once
// The platform's cloud-file facilities that the iCloud download of a folder
// card rests on: files whose data are still in the cloud ("dataless"),
// ubiquitous folders, asking for a download, letting the process read
// dataless files, and per-file download progress.
//
// Linux has none of this: `LinuxCloudFileService` reports no dataless file,
// no ubiquitous folder and no progress, and does nothing when asked to
// download. Legacy ".name.icloud" placeholders are plain files and need no
// service.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ferrow {

class CloudFileService {
public:
    virtual ~CloudFileService() = default;

    // The file's data are not on this machine.
    virtual bool isDataless(const std::string& path) = 0;
    // The folder is an item of the user's cloud drive.
    virtual bool isUbiquitousItem(const std::string& folder) = 0;
    // The space the system would free for important use, when it can say.
    virtual std::optional<std::uint64_t> importantUsageCapacity(const std::string& path) = 0;
    // Lets this process read dataless files, which then start their download.
    virtual void allowMaterialization() = 0;
    // Asks for the file to be downloaded; errors are not reported.
    virtual void startDownloading(const std::string& path) = 0;
    // The desktop-and-documents sync of the cloud drive is switched on.
    virtual bool desktopAndDocumentsSyncOn() = 0;

    // Progress reports for one file: `onBytes` gets the bytes received so far,
    // on a thread of the service's choosing. The subscription ends when the
    // returned token goes away; no token means no reports will come.
    using Subscription = std::shared_ptr<void>;
    virtual Subscription subscribe(const std::string& path, std::function<void(std::int64_t bytes)> onBytes) = 0;

    // The service of this machine.
    static std::shared_ptr<CloudFileService> system();
};

class LinuxCloudFileService : public CloudFileService {
public:
    bool isDataless(const std::string&) override { return false; }
    bool isUbiquitousItem(const std::string&) override { return false; }
    std::optional<std::uint64_t> importantUsageCapacity(const std::string&) override { return std::nullopt; }
    void allowMaterialization() override {}
    void startDownloading(const std::string&) override {}
    bool desktopAndDocumentsSyncOn() override { return false; }
    Subscription subscribe(const std::string&, std::function<void(std::int64_t)>) override { return nullptr; }
};

}  // namespace ferrow
