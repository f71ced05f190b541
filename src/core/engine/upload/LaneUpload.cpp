#include "engine/upload/LaneUpload.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>

#include "destinations/Destination.hpp"
#include "destinations/RcloneRunner.hpp"
#include "engine/discovery/CardFiles.hpp"
#include "engine/upload/CatalogUpload.hpp"
#include "engine/records/CardSession.hpp"
#include "engine/upload/DestinationCheck.hpp"
#include "foundation/ScratchFile.hpp"
#include "foundation/ASCII.hpp"
#include "foundation/PathText.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/UnicodeText.hpp"
#include "engine/records/RunState.hpp"
#include "engine/records/EngineEvent.hpp"

namespace ferrow::LaneUpload {

namespace {

namespace fs = std::filesystem;

constexpr double kRcloneTimeout = 86400;

double systemUptime() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string speedText(double bytesPerSecond) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.1fMB/s", bytesPerSecond / 1000000.0);
    return buf;
}

std::string etaText(std::int64_t seconds) {
    if (seconds < 0) seconds = 0;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld:%02d:%02d", static_cast<long long>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return buf;
}

// Sends one list of files below the staged folder's parent to `dst` and
// checks it there; `proven` receives the listed paths (below the DCIM
// folder) of the plain files sent and checked.
bool sendList(CardSession& session, const fs::path& localDCIM, const std::string& dst,
              const std::vector<std::string>& files, const std::string& label, std::set<std::string>* proven) {
    bool ok = false;
    std::string refused;
    const auto text = filesFromText(files, &refused);
    if (!text) {
        session.log("  " + label + " failed: the file name \"" + PathText::visibleLineBreaks(refused) +
                        "\" holds a line break, so it cannot be listed for rclone — rename it on the card "
                        "and run the card again.",
                    "fail");
    } else if (auto list = ScratchFile::create(*text, ".files-from"); !list) {
        session.log("  " + label + " failed: " + list.error().message, "fail");
    } else {
        ok = rcloneCopyAndCheck(session, localDCIM.parent_path().string(), dst, list->path(), label);
    }
    if (ok && proven) {
        const std::string prefix = localDCIM.filename().string() + "/";
        for (const auto& p : files) {
            if (p.compare(0, prefix.size(), prefix) == 0 && CardFiles::isPlainFile(localDCIM.parent_path() / p))
                proven->insert(p.substr(prefix.size()));
        }
    }
    return ok;
}

}  // namespace

std::pair<LaneMap, bool> routedLanes(const CardSession& session, const fs::path& localDCIM) {
    LaneMap lanes;
    if (auto it = session.state().laneFiles.find(localDCIM.string()); it != session.state().laneFiles.end()) lanes = it->second;
    const bool whole = lanes.empty() || (lanes.size() == 1 && lanes.begin()->first == session.role());
    return {std::move(lanes), whole};
}

std::vector<std::string> cardList(const CardSession& session, const fs::path& src, const fs::path& localDCIM) {
    const std::string prefix = localDCIM.filename().string() + "/";
    std::vector<std::string> files;
    const auto card = session.state().cardFiles.find(session.state().wipe.key(src));
    if (card == session.state().cardFiles.end()) {
        for (const auto& f : CardFiles::walk(localDCIM)) files.push_back(prefix + f.rel);
        return files;
    }
    const auto skipped = session.state().skippedDuplicates.find(session.state().wipe.key(src));
    for (const auto& f : card->second) {
        if (skipped != session.state().skippedDuplicates.end() && skipped->second.count(f.rel)) continue;
        files.push_back(prefix + f.rel);
    }
    return files;
}

LaneMap uploadLists(const CardSession& session, const fs::path& src, const fs::path& localDCIM,
                    const LaneMap& lanes, bool singleDefault) {
    const std::vector<std::string> card = cardList(session, src, localDCIM);
    if (singleDefault) return {{session.role(), card}};
    const std::set<std::string> onCard(card.begin(), card.end());
    std::set<std::string> listed;
    LaneMap lists;
    for (const auto& [lane, files] : lanes) {
        for (const auto& f : files) {
            if (!onCard.count(f) || !listed.insert(f).second) continue;
            lists[lane].push_back(f);
        }
    }
    for (const auto& f : card)
        if (!listed.count(f)) lists[session.role()].push_back(f);
    return lists;
}

std::optional<std::string> filesFromText(const std::vector<std::string>& paths, std::string* refused) {
    std::string text;
    for (const auto& p : paths) {
        if (p.find('\n') != std::string::npos || p.find('\r') != std::string::npos) {
            if (refused) *refused = p;
            return std::nullopt;
        }
        text += p;
        text += '\n';
    }
    return text;
}

// ---- Line handling ----

LineHandler::LineHandler(CardSession& session, bool showProgress, std::function<double()> uptime)
    : session_(session), showProgress_(showProgress), uptime_(uptime ? std::move(uptime) : systemUptime) {}

void LineHandler::feed(std::string_view bytes) {
    for (char c : bytes) {
        if (c == '\n') {
            handle(ASCII::trimmed(UnicodeText::decodeUTF8Lossy(buffer_)));
            buffer_.clear();
        } else {
            buffer_.push_back(c);
        }
    }
}

void LineHandler::finish() {
    if (buffer_.empty()) return;
    handle(ASCII::trimmed(UnicodeText::decodeUTF8Lossy(buffer_)));
    buffer_.clear();
}

void LineHandler::handle(const std::string& line) {
    output_ += line;
    output_ += '\n';
    if (showProgress_) {
        if (const auto stats = RcloneRunner::parseStats(line)) {
            const int pct = stats->percent();
            const auto reading = smoother_.update(stats->bytes, pct, uptime_());
            const std::string speed = speedText(reading.bytesPerSecond.value_or(stats->speed));
            const std::string eta = reading.etaSeconds ? etaText(*reading.etaSeconds) : std::string("calculating…");
            session_.post(EngineEvent::FilePct{pct, speed, eta});
            if (stats->totalTransfers >= 1)
                session_.post(EngineEvent::Overall{static_cast<int>(stats->transfers),
                                                   static_cast<int>(stats->totalTransfers)});
            return;
        }
    }
    if (const auto message = RcloneRunner::errorMessage(line)) session_.log("  " + *message, "fail");
}

// ---- rclone runs ----

StreamResult rcloneStream(CardSession& session, const std::vector<std::string>& args, bool showProgress,
                          double timeout) {
    const auto& target = session.settings().rclone;
    if (!target) return {false, ""};
    LineHandler lines(session, showProgress);
    ProcessOptions options;
    options.environment = RcloneRunner::environment(*target);
    options.mergeStderr = true;
    options.handle = session.child();
    options.onStdout = [&lines](std::string_view chunk) { lines.feed(chunk); };
    const auto result = ProcessRunner::run(target->binary, args, timeout, options);
    lines.finish();
    return {result.ok(), lines.output()};
}

bool rcloneCopyAndCheck(CardSession& session, const std::string& src, const std::string& dst,
                        const std::optional<std::string>& filesFrom, const std::string& label) {
    const auto& target = session.settings().rclone;
    if (!target) return false;
    const auto copy = rcloneStream(session, RcloneRunner::copyArgs(*target, src, dst, filesFrom), true, kRcloneTimeout);
    if (!copy.ok) {
        session.log("  " + label + ": upload failed", "fail");
        return false;
    }
    // rclone exits 0 after leaving out a file it took for a duplicate, and
    // its check then skips the same file: that is never a finished upload.
    const auto leftOut = [&](const std::string& output) {
        const auto skipped = RcloneRunner::ignoredSources(output);
        for (const auto& name : skipped)
            session.log("  " + label + ": rclone left out \"" + PathText::visibleLineBreaks(name) +
                            "\" as a duplicate of another name — it was not uploaded",
                        "fail");
        return !skipped.empty();
    };
    if (leftOut(copy.output)) return false;
    const std::string destLabel = DestinationCheck::label(session.settings());
    session.post(EngineEvent::Status{"Verifying the upload on " + destLabel + "…"});
    const auto check =
        rcloneStream(session, RcloneRunner::checkArgs(*target, src, dst, filesFrom), false, kRcloneTimeout);
    for (const auto& note : RcloneRunner::checkWarnings(check.output)) session.log("  note: " + note, "info");
    if (leftOut(check.output)) return false;
    if (check.ok) return true;
    session.log("  " + label + ": the verification found differences between this computer and " + destLabel, "fail");
    return false;
}

std::set<std::string> checkCardFolder(CardSession& session, const fs::path& dcim) {
    std::set<std::string> matched;
    const auto& target = session.settings().rclone;
    if (!target) return matched;
    const std::string card = session.card();
    const std::string mount = session.mount().string();
    const std::string name = dcim.filename().string();
    ProcessOptions options;
    options.environment = RcloneRunner::environment(*target);
    options.mergeStderr = true;
    options.handle = session.child();
    for (const char* lane : {"photographer", "fpv", "pilot", "360"}) {
        // module/pilot/card/: its folders are the days the card went up.
        std::string base = Destination::objectPath(mount + "/" + name, mount, "", lane, session.settings().pilotID, card);
        while (!base.empty() && base.back() == '/') base.pop_back();
        const ProcessResult days =
            ProcessRunner::run(target->binary, RcloneRunner::folderListArgs(*target, target->path(base)), 120, options);
        if (!days.ok()) continue;
        for (const auto& line : UnicodeText::splitLines(days.stdoutText)) {
            std::string day = ASCII::trimmed(line);
            while (!day.empty() && day.back() == '/') day.pop_back();
            if (day.empty() || day.find('{') == 0) continue;  // a JSON log line
            const std::string folder =
                target->path(Destination::objectPath(dcim.string(), mount, day, lane, session.settings().pilotID, card) +
                             "/" + name);
            auto report = ScratchFile::create("", ".combined");
            if (!report) continue;
            auto args = RcloneRunner::checkArgs(*target, dcim.string(), folder, std::nullopt);
            args.push_back("--combined");
            args.push_back(report->path());
            const ProcessResult check = ProcessRunner::run(target->binary, args, kRcloneTimeout, options);
            // Status 1 only says that not every file matched; the matches
            // listed are checked all the same.
            if (check.timedOut || (check.status != 0 && check.status != 1)) continue;
            std::ifstream in(report->path());
            for (std::string entry; std::getline(in, entry);)
                if (entry.rfind("= ", 0) == 0) matched.insert(entry.substr(2));
        }
    }
    return matched;
}

bool rcloneUploadAll(CardSession& session, const fs::path& src, const fs::path& localDCIM, const std::string& name,
                     const std::string& dest, const LaneMap& lanes, bool singleDefault, std::set<std::string>* proven) {
    if (!session.settings().rclone) return false;
    const std::string destLabel = DestinationCheck::label(session.settings());

    if (session.settings().layout == DestinationLayout::catalog)
        return CatalogUpload::catalogUpload(session, src, localDCIM, name, proven);
    CatalogUpload::recordShadow(session, localDCIM, name);

    // Only the card's own files go up, whatever else the staged copy holds.
    const LaneMap lists = uploadLists(session, src, localDCIM, lanes, singleDefault);
    if (singleDefault) {
        session.log("PASS 3 ▶ Upload to " + destLabel + "  (" + name + "/ → " + dest + ")", "");
        session.log("         src  : " + localDCIM.string(), "");
        session.log("         dest : " + dest, "");
        session.post(EngineEvent::Pass3Start{localDCIM.string(), dest});
        return sendList(session, localDCIM, dest, lists.begin()->second, name, proven);
    }

    std::string names;
    for (const auto& [lane, files] : lists) names += (names.empty() ? "" : ", ") + lane;
    session.log("PASS 3 ▶ Upload to " + destLabel + "  (" + name + "/ → " + std::to_string(lists.size()) +
                    " lanes: " + names + ")",
                "ok");
    bool all = true;
    for (const auto& [lane, files] : lists) {
        const std::string laneDest = DestinationCheck::destination(session, src, lane);
        session.log("  lane " + lane + ": " + std::to_string(files.size()) + " file(s) → " + laneDest, "");
        session.post(EngineEvent::Pass3Start{localDCIM.string(), laneDest});
        const bool ok = sendList(session, localDCIM, laneDest, files, "lane " + lane, proven);
        session.jlog("pass3_lane", {{"dcim", name},
                                    {"lane", lane},
                                    {"files", static_cast<std::int64_t>(files.size())},
                                    {"dest", laneDest},
                                    {"outcome", ok ? "ok" : "fail"}});
        all = all && ok;
    }
    return all;
}

}  // namespace ferrow::LaneUpload
