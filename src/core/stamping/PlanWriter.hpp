#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "stamping/StampTools.hpp"
#include "stamping/StepPlan.hpp"

namespace ferrow {

// Writes the steps' plans: each file's writes in one command when
// `combined`, else (and for a file whose one command failed) each write on
// its own, as its step writes it. Files whose first commands are the same
// go to exiftool together; the commands go side by side to the writer's
// workers. Each want then says what came of it, and each file is told to
// the tools' landing hook (StampSetup::landed) as soon as its last write
// here has ended.
class PlanWriter {
public:
    explicit PlanWriter(const StampTools& tools) : tools_(tools) {}

    // `progress` hears (files written, files to write) now and then.
    void write(const std::vector<StepPlan*>& plans, bool combined,
               const std::function<void(std::size_t, std::size_t)>& progress = {}) const;

private:
    // A file's writes, in the steps' order: `count` places from `first` on.
    // The path is that of its writes, which outlive the writing.
    struct FileWants {
        const std::string* path = nullptr;
        std::size_t first = 0, count = 0;
    };
    // A write's place: its file, its plan and its place in the plan.
    struct Place {
        std::uint32_t file, plan, want;
    };
    // Every write, each file's together in the steps' order, the files in
    // the order of their first write. A card of many files holds little per
    // write here: its place, and no copy of its path.
    struct Files {
        std::vector<Place> places;
        std::vector<FileWants> files;
        std::vector<std::uintmax_t> sizes;
    };
    // Every want but those of the files in `leaveAlone`.
    static Files filesOf(const std::vector<StepPlan*>& plans, const std::set<std::string>& leaveAlone);
    static std::vector<Want*> wantsOf(const std::vector<StepPlan*>& plans, const Files& files, std::size_t i);
    // The files that go to exiftool together, each share in one command.
    std::vector<std::vector<std::size_t>> sharesOf(const std::vector<StepPlan*>& plans, Files& files,
                                                   bool combined) const;
    // One file's writes: its first command, then (when that did not land
    // every assignment) each step's own write, in the steps' order.
    void writeOne(const std::vector<Want*>& wants, const std::string& path, bool combined) const;
    // A share of several files in one command; false when not every file
    // landed, each then to go its own way.
    bool writeShared(const std::vector<StepPlan*>& plans, const Files& files, const std::vector<std::size_t>& share,
                     bool combined) const;
    // One want written on its own, as its step writes it.
    void writeAlone(Want& want) const;
    // Every write of a file landed: told to the run's reader.
    void landed(const std::string& path, const std::vector<Want*>& wants) const;
    int workers() const;

    // The command a file's writes go in first: the steps' writes in one
    // command (when `combined` and they share a configuration), or its one
    // step's write as writeAlone sends it; none for several writes that
    // cannot go together. Without the file's path.
    static std::vector<std::string> firstCommand(const std::vector<const Want*>& wants, bool combined);
    static std::vector<std::string> commandOf(const std::vector<Want*>& wants, bool combined);

    const StampTools& tools_;
};

}  // namespace ferrow
