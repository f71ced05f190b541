#include "engine/shared/RunExifTool.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "metadata/ExifToolCache.hpp"
#include "metadata/StayOpenExifTool.hpp"
#include "stamping/BwNamespace.hpp"

namespace ferrow {

int RunExifTool::poolSize(int cores, int cardsRunning) {
    const int share = std::max(1, cores) / std::max(1, cardsRunning);
    return std::clamp(share, kFewestWorkers, kMostWorkers);
}

int RunExifTool::poolSizeHere(int cardsRunning) {
    // The cores this process may run on: a run held to a few cores of a
    // large machine keeps a tool for each of those, not one for each core
    // it cannot use (each tool loads its modules anew, and tools past the
    // cores only take turns on them).
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    int cores = static_cast<int>(std::thread::hardware_concurrency());
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        cores = CPU_COUNT(&allowed);
    return poolSize(cores, cardsRunning);
}

RunExifTool::RunExifTool(std::optional<std::string> exiftool, int workers, std::stop_token stop)
    : exiftool_(std::move(exiftool)),
      stop_(std::move(stop)),
      workers_(workers > 0 ? workers : poolSizeHere(1)),
      sized_(workers > 0) {}

void RunExifTool::sizeFor(int cardsRunning) {
    std::lock_guard<std::mutex> guard(lock_);
    if (sized_ || reader_) return;
    workers_ = poolSizeHere(cardsRunning);
}

int RunExifTool::workers() const {
    std::lock_guard<std::mutex> guard(lock_);
    return workers_;
}

std::shared_ptr<const ExifToolReading> RunExifTool::reader() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!reader_) {
        if (exiftool_) {
            auto tool = std::make_shared<StayOpenExifTool>(*exiftool_, stop_, workers_);
            // Stamping writes the system's own XMP tags: the one tool of the
            // run knows them from its start.
            if (const auto config = CardSidecars::writeConfig()) tool->preferConfig(*config);
            if (finished_) tool->finish();
            stayOpen_ = tool;
            tool_ = std::move(tool);
            reader_ = std::make_shared<ExifToolCache>(tool_);
        } else {
            reader_ = std::make_shared<NoExifTool>();
        }
    }
    return reader_;
}

std::shared_ptr<const ExifToolCLI> RunExifTool::tool() {
    reader();
    std::lock_guard<std::mutex> guard(lock_);
    return tool_;
}

ToolCommand RunExifTool::command() { return ExifToolCLI::command(tool()); }

void RunExifTool::warmUp(int files) {
    reader();
    std::shared_ptr<StayOpenExifTool> tool;
    {
        std::lock_guard<std::mutex> guard(lock_);
        tool = stayOpen_;
    }
    if (tool) tool->warmUp(files);
}

void RunExifTool::finish() {
    std::shared_ptr<StayOpenExifTool> tool;
    {
        std::lock_guard<std::mutex> guard(lock_);
        finished_ = true;
        tool = stayOpen_;
    }
    if (tool) tool->finish();
}

}  // namespace ferrow
