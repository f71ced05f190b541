#pragma once
// What the catalog uploads of one run filed: handed to the steps after the
// verdict (the panorama renderer, the stabiliser, the 360 studio) and to the
// tidy-up of the destination folders the run wrote to.

#include <string>
#include <vector>

namespace ferrow {

struct CatalogFiling {
    std::vector<std::string> folders;          // destination folders written, as rclone paths, each once
    std::vector<std::string> panoramaFolders;  // panorama sets filed on a local destination
    std::vector<std::string> files;            // files filed on a local destination
};

}  // namespace ferrow
