/*
 * Creates the Linux service on the first call and shares it thereafter.
 */
#include "platform/CloudFileService.hpp"

namespace ferrow {

std::shared_ptr<CloudFileService> CloudFileService::system() {
    static const std::shared_ptr<CloudFileService> service = std::make_shared<LinuxCloudFileService>();
    return service;
}

}  // namespace ferrow
