/*
 * Keeps the list of card lanes and changes it as engine events arrive, along with the grace
 * countdowns and the queue of questions. An event reaches apply with its card key, which finds the
 * lane, updates its fields and returns what the caller should do with the run-wide status. The
 * view queries derive their answers from the same list, mostly through the lead lane. Methods that
 * change lanes, graces or questions take a notice from changed_ first and hold it until they
 * return. Preview pictures are reduced in the background and matched to their lane again when the
 * work is done.
 */
#include "app/models/LanesModel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cards/CardPreview.hpp"
#include "cards/DroneIcon.hpp"
#include "engine/discovery/CloudFiles.hpp"
#include "foundation/Overload.hpp"
#include "platform/ActiveLanes.hpp"

namespace ferrow {

namespace {

using LaneColor = LaneState::Color;

// Trailing slashes go first, so "/Volumes/CARD/" gives "CARD" and not an empty text. A lone "/" is
// left by the loop and gives an empty name.
std::string lastPathComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Cuts off instead of rounding, so 0.999 shows "99" and 100 appears only at a full fraction.
// Infinity and NaN are caught first because converting them to an integer is undefined.
std::string wholePercent(double fraction) {
    if (!std::isfinite(fraction)) return "0";
    return std::to_string(static_cast<long long>(fraction * 100));
}

}  // namespace

LanesModel::LanesModel(MainQueue& queue, Hooks hooks)
    : queue_(queue), hooks_(std::move(hooks)), numbers_(&ActiveLanes::shared()), reducer_(queue, "preview-reduce") {}

// Minutes are rounded to the nearest below one hour: 90 s gives (90 + 30) / 60 = 2, and 3599 s
// gives 60. From one hour on they are cut off: 7300 s gives 2 h and 100 / 60 = 1 min.
std::string LanesModel::remainingTimeText(int s) {
    if (s < 90) return "under 2 min left";
    if (s < 3600) return "about " + std::to_string((s + 30) / 60) + " min left";
    return "about " + std::to_string(s / 3600) + " h " + std::to_string((s % 3600) / 60) + " min left";
}

// ---- what the views read ----------------------------------------------------

int LanesModel::indexOf(const std::string& key) const {
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
        if (lanes_[i].key == key) return static_cast<int>(i);
    }
    return -1;
}

// The first unfinished lane leads. When all are finished, lane 0 does, so the last result stays
// visible until the lanes are pruned; -1 means there is no lane.
int LanesModel::leadIndex() const {
    if (lanes_.empty()) return -1;
    for (std::size_t i = 0; i < lanes_.size(); ++i)
        if (!lanes_[i].finished) return static_cast<int>(i);
    return 0;
}

// Returns a copy, so changes to it take effect only through setCurrent. With no lanes, every call
// builds a new default lane with a new id.
LaneState LanesModel::current() const {
    if (const int lead = leadIndex(); lead >= 0) return lanes_[lead];
    return LaneState();
}

std::optional<LaneState> LanesModel::inventoryLane() const {
    for (const LaneState& l : lanes_)
        if (!l.finished && l.inventory) return l;
    return std::nullopt;
}

// A finished lane counts as -1, and steps 0 and 1 count the same, so the move from waiting to
// copying does not change the signature. Lanes at steps 0, 2 and finished give {1, 2, -1}.
std::vector<int> LanesModel::layoutSignature() const {
    std::vector<int> signature;
    for (const LaneState& l : lanes_) signature.push_back(l.finished ? -1 : std::max(l.step, 1));
    return signature;
}

std::optional<LanesModel::LeadDrone> LanesModel::leadDrone() const {
    const int lead = leadIndex();
    if (lead < 0) return std::nullopt;
    const LaneState& l = lanes_[lead];
    const auto family = DroneIcon::family(l.droneShortcode, l.droneModel, l.droneRole);
    if (!family) return std::nullopt;
    std::string text(title(*family));
    if (!l.droneModel.empty()) text += " — " + l.droneModel;
    return LeadDrone{*family, text};
}

// Skips the lead and finished lanes and stops at three families. Two cards from the same family
// give two entries, and a lane without a known family takes up none of the three places.
std::vector<DroneFamily> LanesModel::otherDrones() const {
    std::vector<DroneFamily> families;
    if (lanes_.size() < 2) return families;
    const int lead = leadIndex();
    for (std::size_t i = 0; i < lanes_.size() && families.size() < 3; ++i) {
        const LaneState& l = lanes_[i];
        if (l.finished || static_cast<int>(i) == lead) continue;
        if (const auto family = DroneIcon::family(l.droneShortcode, l.droneModel, l.droneRole)) families.push_back(*family);
    }
    return families;
}

// A finished lane passes an empty step instead of being left out, so each dot keeps the position
// of its lane.
std::vector<HUD::DotColor> LanesModel::dotColors() const {
    std::vector<std::optional<int>> steps;
    for (const LaneState& l : lanes_) steps.push_back(l.finished ? std::nullopt : std::optional<int>(l.step));
    return HUD::laneDotColors(steps);
}

// There are always maxLanes colours but often fewer lanes, so the index is checked against lanes_
// before a lane is read. A dot pulses only during step 2, and only while it is green.
std::vector<bool> LanesModel::dotPulsing() const {
    const auto colors = dotColors();
    std::vector<bool> pulsing;
    for (std::size_t i = 0; i < colors.size(); ++i)
        pulsing.push_back(i < lanes_.size() && !lanes_[i].finished && lanes_[i].step == 2 &&
                          colors[i] == HUD::DotColor::green);
    return pulsing;
}

std::optional<int> LanesModel::number(int index) const {
    if (index < 0 || index >= static_cast<int>(lanes_.size()) || lanes_[index].finished) return std::nullopt;
    return lanes_[index].number;
}

std::optional<std::string> LanesModel::name(int index) const {
    if (index < 0 || index >= static_cast<int>(lanes_.size()) || lanes_[index].finished) return std::nullopt;
    return lanes_[index].cardName;
}

int LanesModel::panoSetsOnCards() const {
    int sets = 0;
    for (const LaneState& l : lanes_)
        if (!l.finished) sets += l.panoSets;
    return sets;
}

// ---- lane actions -----------------------------------------------------------

void LanesModel::start(const std::string& key, const std::string& cardName) {
    // Held to the end of the call, as in the other changing methods, so that it covers every path
    // out, including the early return below.
    const auto notice = changed_.notice();
    LaneState fresh;
    fresh.key = key;
    fresh.cardName = cardName;
    fresh.number = numbers_->claim(key);
    // A card that is already listed gets a fresh lane in its old position. Finished lanes are not
    // cleared in this case, since the list does not grow.
    if (const int i = indexOf(key); i >= 0) {
        lanes_[i] = std::move(fresh);
        return;
    }
    // Finished lanes make room first. If four are still running, the loop drops the front one, the
    // longest in the list, and the new lane becomes the fourth. Later events for a dropped card
    // find no lane and end up in dropped_.
    std::erase_if(lanes_, [](const LaneState& l) { return l.finished; });
    while (lanes_.size() >= static_cast<std::size_t>(HUD::maxLanes)) lanes_.erase(lanes_.begin());
    lanes_.push_back(std::move(fresh));
    // The reduced pictures are needed only once lanes share the preview, so a single lane never
    // starts this work here.
    if (lanes_.size() >= 2) shrinkPreviews();
}

void LanesModel::finish(const std::string& key) {
    const auto notice = changed_.notice();
    const int i = indexOf(key);
    if (i < 0) return;
    lanes_[i].finished = true;
    lanes_[i].finishedAt = queue_.now();
    // inventoryLane skips finished lanes anyway; the panorama count stays in the lane but
    // panoSetsOnCards no longer adds it.
    lanes_[i].inventory.reset();
    // The timer is not bound to this key. When it fires, it removes every lane that is finished by
    // then, including one that finished after this call.
    queue_.after(pruneDelaySec, [this] { pruneFinished(); });
}

void LanesModel::pruneFinished() {
    const auto notice = changed_.notice();
    const auto before = layoutSignature();
    std::erase_if(lanes_, [](const LaneState& l) { return l.finished; });
    // An earlier timer may already have removed the lanes. The signature is then unchanged and the
    // hook is not called; going from {-1, 2} to {2} does call it.
    if (layoutSignature() != before && hooks_.layoutChanged) hooks_.layoutChanged();
}

void LanesModel::remove(const std::string& key) {
    const auto notice = changed_.notice();
    std::erase_if(lanes_, [&](const LaneState& l) { return l.key == key; });
}

void LanesModel::clearCloudLine(const std::string& key) {
    const auto notice = changed_.notice();
    // An unknown key needs no check here, because laneOf then returns the spare lane.
    LaneState& l = laneOf(key);
    l.cloudLine.clear();
    l.cloudActive = false;
}

// Replaces the whole lead lane, id and key included. The value should therefore start from
// current(), or later lookups by key will miss the lane. False means there was no lane to replace.
bool LanesModel::setCurrent(const LaneState& value) {
    const auto notice = changed_.notice();
    const int lead = leadIndex();
    if (lead < 0) return false;
    lanes_[lead] = value;
    return true;
}

void LanesModel::replaceAll(std::vector<LaneState> lanes) {
    const auto notice = changed_.notice();
    lanes_ = std::move(lanes);
}

// An index past the end is ignored. The reference given to `change` is valid only during the call,
// as the vector may move its lanes later.
void LanesModel::amend(std::size_t index, const std::function<void(LaneState&)>& change) {
    const auto notice = changed_.notice();
    if (index < lanes_.size()) change(lanes_[index]);
}

void LanesModel::amendLane(const std::string& key, const std::function<void(LaneState&)>& change) {
    const auto notice = changed_.notice();
    if (const int i = indexOf(key); i >= 0) change(lanes_[i]);
}

void LanesModel::dropPreviews() {
    const auto notice = changed_.notice();
    for (LaneState& l : lanes_) {
        l.previewPath.clear();
        l.previewCaption.clear();
    }
}

// An unknown card gets dropped_, a spare lane outside lanes_, so late events for a removed lane
// can be written without a check and are not shown. The reference must not be kept across a call
// that adds or removes lanes.
LaneState& LanesModel::laneOf(const std::string& card) {
    if (const int i = indexOf(card); i >= 0) return lanes_[i];
    return dropped_;
}

// "a.jpg" becomes "a-q.jpg". Without that ending the suffix is simply added, so "a.png" becomes
// "a.png-q.jpg"; the result never equals the input path.
std::string LanesModel::quarterPath(const std::string& previewPath) {
    if (previewPath.ends_with(".jpg")) return previewPath.substr(0, previewPath.size() - 4) + "-q.jpg";
    return previewPath + "-q.jpg";
}

void LanesModel::shrinkPreviews() {
    // Located once and then kept; while it has not been found, each call looks again.
    if (previewTool_.empty()) previewTool_ = CardPreview::Tools::locate().ffmpeg;
    for (const LaneState& l : lanes_) {
        // Lanes without a picture, or with a reduced copy already, need no work. Whoever changes
        // previewPath must therefore clear previewQuarter too, or the old copy stays in use.
        if (l.previewPath.empty() || !l.previewQuarter.empty()) continue;
        const std::string out = quarterPath(l.previewPath);
        // The work gets copies of the tool and the paths, and never a lane, because lanes can move
        // or disappear while it runs. The second function looks the lane up again by key for the
        // same reason.
        reducer_.run<bool>(
            [tool = previewTool_, path = l.previewPath, out](std::stop_token) {
                return CardPreview::shrink(tool, path, out, quarterPixels, quarterTimeoutSec);
            },
            [this, key = l.key, path = l.previewPath, out](bool made) {
                const int i = indexOf(key);
                // Kept only while its lane still shows the same picture.
                if (!made || i < 0 || lanes_[i].previewPath != path) return;
                const auto notice = changed_.notice();
                lanes_[i].previewQuarter = out;
            });
    }
}

// ---- engine events ------------------------------------------------------------

LanesModel::StatusChange::Variant LanesModel::apply(const EngineEvent& event, const std::string& card) {
    const auto notice = changed_.notice();
    using E = EngineEvent;
    using S = StatusChange;
    // A new card's lane must exist before laneOf looks for it, or the event would go to dropped_.
    // The order also protects the reference `l`, since start can move the lanes in memory.
    if (const auto* started = event.as<E::CardStart>()) start(card, started->card);
    LaneState& l = laneOf(card);
    const auto destination = [this] { return hooks_.destinationLabel ? hooks_.destinationLabel() : std::string(); };

    // std::visit needs a handler for every event type, so a new type does not compile until it is
    // handled here. Each handler updates `l` and returns the change to the run-wide status; None
    // leaves that status alone.
    return std::visit(
        Overload{
            [&](const E::Preview& e) -> S::Variant {
                l.previewCaption = e.caption;
                l.previewPath = e.path;
                // The old reduced copy shows the previous picture. Clearing it also makes
                // shrinkPreviews pick this lane again.
                l.previewQuarter.clear();
                if (lanes_.size() >= 2) shrinkPreviews();
                return S::None{};
            },
            [&](const E::CloudDownload& e) -> S::Variant {
                // A total of 0 does not count as complete, so an event sent before the files are
                // counted still shows the line.
                if (e.done >= e.total && e.total >= 1) {
                    l.cloudLine.clear();
                    l.cloudFraction = 0;
                    l.cloudActive = false;
                    return S::None{};
                }
                l.cloudActive = true;
                // An unknown size of 0 gives an empty bar instead of a division by zero.
                l.cloudFraction = e.bytesTotal == 0 ? 0 : double(e.bytesDone) / double(e.bytesTotal);
                const std::string time = e.etaSeconds ? remainingTimeText(*e.etaSeconds) : "time left: calculating…";
                std::string speed;
                if (e.bytesPerSecond) {
                    char buffer[64];
                    // Decimal megabytes: 12,340,000 bytes per second shows "12.3 MB/s".
                    std::snprintf(buffer, sizeof buffer, "  ·  %.1f MB/s", *e.bytesPerSecond / 1'000'000);
                    speed = buffer;
                }
                std::string line = "Downloading from the cloud drive…  " + std::to_string(e.done) + " of " +
                                   std::to_string(e.total) + " files";
                if (e.active >= 1) line += " (" + std::to_string(e.active) + " arriving now)";
                line += "  ·  " + CloudFiles::gb(e.bytesDone) + " of " + CloudFiles::gb(e.bytesTotal) + speed +
                        "  ·  " + time;
                l.cloudLine = line;
                // The same line also stands as pass 1's source text, until a later event such as
                // Pass1Start replaces it.
                l.p1Src = line;
                return S::Replace{"Downloading cloud files to this computer — " + wholePercent(l.cloudFraction) +
                                  "%  ·  " + time};
            },
            [&](const E::FilePct& e) -> S::Variant {
                const std::string info = std::to_string(e.pct) + "%   " + e.speed + "   ETA " + e.eta;
                // Pass 2 leaves activePass at 1, so percentages go to the upload bars only after
                // Pass3Start has set it to 3.
                if (l.activePass != 1) {
                    if (l.p3Indeterminate) {
                        l.p3Indeterminate = false;
                        l.p3OverallIndeterminate = false;
                    }
                    l.p3Fraction = e.pct / 100.0;
                    l.p3Info = info;
                } else {
                    // The first percentage ends the scanning state, and only then is the source
                    // text rewritten; later percentages leave it alone.
                    if (l.p1Indeterminate) {
                        l.p1Indeterminate = false;
                        l.overallIndeterminate = false;
                        // Takes the folder name back out of the text set by Pass1Start: "Scanning
                        // card: DCIM/  →  your cache…" is cut after "card: " and again at the
                        // first slash, which leaves "DCIM". Changing that text's wording or its
                        // slash means changing this too.
                        std::string piece = l.p1Src;
                        if (const auto at = piece.rfind("card: "); at != std::string::npos) piece = piece.substr(at + 6);
                        piece = piece.substr(0, piece.find('/'));
                        l.p1Src = "Copying: " + piece + "/  →  local staging";
                    }
                    l.p1Fraction = e.pct / 100.0;
                    l.p1Info = info;
                }
                l.hudPass1 = std::to_string(e.pct) + "%  " + e.speed + "  ETA " + e.eta;
                // Combines the pass, the percentage and the last file count from Overall, for
                // example "P1 42%  80 MB/s  ETA 0:10  3/12". The count is left out until one has
                // arrived.
                l.hudTransfer = "P" + std::to_string(l.activePass) + " " + l.hudPass1 +
                                (l.hudFiles.empty() ? "" : "  " + l.hudFiles);
                l.hudTransferColor = LaneColor::blue;
                return S::None{};
            },
            [&](const E::Overall& e) -> S::Variant {
                l.hudFiles = std::to_string(e.done) + "/" + std::to_string(e.total);
                // With no files the bar stays at 0 and nothing is divided by zero.
                const double fraction = e.total < 1 ? 0 : double(e.done) / double(e.total);
                const std::string label =
                    "Overall: " + std::to_string(e.done) + " of " + std::to_string(e.total) + " files";
                if (l.activePass == 1) {
                    l.overallLabel = label;
                    l.overallFraction = fraction;
                } else {
                    l.p3OverallLabel = label;
                    l.p3OverallFraction = fraction;
                }
                return S::None{};
            },
            [&](const E::Pass1Start& e) -> S::Variant {
                // Must come first, because it would overwrite the labels and flags set below. It
                // also removes an earlier run's verify result and file count from the panel.
                l.resetBars();
                l.step = 1;
                l.activePass = 1;
                l.p1Label = "Pass 1 — Copy to this computer  ▶";
                l.p1Src = "Scanning card: " + lastPathComponent(e.src) + "/  →  your cache…";
                l.p1Indeterminate = true;
                l.overallIndeterminate = true;
                return S::ClearWaiting{};
            },
            [&](const E::Pass1Done&) -> S::Variant {
                // Set here and not left to the last percentage, so a pass that reported none still
                // ends with a full, steady bar.
                l.p1Fraction = 1.0;
                l.p1Indeterminate = false;
                l.overallIndeterminate = false;
                l.p1Info.clear();
                l.p1Label = "Pass 1 — Copy to this computer  ✓";
                l.hudTransfer = "P1 copy complete";
                l.hudTransferColor = LaneColor::green;
                return S::ClearWaiting{};
            },
            [&](const E::Pass2Start&) -> S::Variant {
                l.step = 2;
                l.p2Label = "Pass 2 — Checksumming staged files vs card…";
                l.p2Indeterminate = true;
                return S::None{};
            },
            [&](const E::Pass2Progress& e) -> S::Variant {
                l.p2Indeterminate = false;
                l.p2Fraction = e.fraction;
                l.p2Label = "Comparing every file on this computer with the card…  " + wholePercent(e.fraction) + "%";
                return S::None{};
            },
            [&](const E::Pass2Done& e) -> S::Variant {
                l.p2Indeterminate = false;
                // A mismatch empties the bar, so a failed check cannot look complete.
                l.p2Fraction = e.ok ? 1.0 : 0;
                l.p2Label = e.ok ? "✓ 0 deltas — copy verified" : "✗ Copy mismatch — check log";
                l.hudVerify = e.ok ? "0 deltas" : "MISMATCH";
                l.hudVerifyColor = e.ok ? LaneColor::green : LaneColor::red;
                return S::ClearWaiting{};
            },
            [&](const E::Pass2Skipped&) -> S::Variant {
                // The step never goes back: a skip reported once the upload has begun leaves it at
                // 3.
                if (l.step < 3) l.step = 2;
                l.p2Indeterminate = false;
                l.p2Fraction = 1.0;
                l.p2Label = "⏭ Skipped — the copy check is off";
                l.hudVerify = "skipped";
                l.hudVerifyColor = LaneColor::yellow;
                return S::ClearWaiting{};
            },
            [&](const E::Pass3Start& e) -> S::Variant {
                l.step = 3;
                // From here on, FilePct and Overall fill the pass 3 bars; the pass 1 values stay
                // as they were.
                l.activePass = 3;
                l.p3Src = "Uploading: " + lastPathComponent(e.src) + "/  →  " + destination();
                l.p3Indeterminate = true;
                l.p3OverallIndeterminate = true;
                return S::ClearWaiting{};
            },
            [&](const E::Pass3Done& e) -> S::Variant {
                l.p3Indeterminate = false;
                l.p3OverallIndeterminate = false;
                l.p3Fraction = e.ok ? 1.0 : 0;
                l.p3Info = e.ok ? "✓ Upload complete — checksum verified on " + destination()
                                : "✗ Upload failed — check log";
                l.hudTransfer = e.ok ? "P3 uploaded + verified" : "P3 upload FAILED";
                l.hudTransferColor = e.ok ? LaneColor::green : LaneColor::red;
                return S::None{};
            },
            [&](const E::Routing& e) -> S::Variant {
                if (e.fallback) {
                    l.hudRouting = "(classify fallback)";
                    l.hudRoutingColor = LaneColor::yellow;
                } else {
                    // One lane or none reads "single"; three read "split x3".
                    l.hudRouting = e.lanes < 2 ? "single" : "split x" + std::to_string(e.lanes);
                    l.hudRoutingColor = LaneColor::blue;
                }
                return S::None{};
            },
            [&](const E::Lens& e) -> S::Variant {
                l.hudLens = e.text;
                l.hudLensInferred = e.adapterInferred;
                return S::None{};
            },
            [&](const E::Heartbeat& e) -> S::Variant {
                l.hudHeartbeat = e.ts;
                return S::None{};
            },
            [&](const E::CardRenamed& e) -> S::Variant {
                // Only the shown names change. The key stays the same, so later events still find
                // this lane, and the old and new names go back to the caller.
                l.cardName = e.newName;
                l.hudCard = e.newName;
                return S::RenameCard{e.oldName, e.newName};
            },
            [&](const E::SourceKind& e) -> S::Variant {
                l.sourceKind = e.text;
                return S::NameSource{e.text};
            },
            [&](const E::CardStart& e) -> S::Variant {
                l.resetBars();
                // The hook may recognise the source as a folder kind. Without a hook or an answer
                // it is "Card", which also begins the status text returned below.
                const std::optional<std::string> folder = hooks_.folderKind ? hooks_.folderKind(e.card) : std::nullopt;
                l.sourceKind = folder.value_or("Card");
                l.cloudLine.clear();
                l.cloudActive = false;
                l.cloudFraction = 0;
                l.previewCaption.clear();
                l.previewPath.clear();
                l.previewQuarter.clear();
                l.cardName = e.card;
                l.hudCard = e.card;
                l.hudSessionStart = queue_.now();
                return S::Replace{l.sourceKind + " detected — starting in 10s, press Snooze to cancel…"};
            },
            [&](const E::Identity& e) -> S::Variant {
                l.droneShortcode = e.shortcode;
                l.droneModel = e.model;
                l.droneRole = e.role;
                return S::None{};
            },
            [&](const E::Inventory& e) -> S::Variant {
                l.inventory = e.inventory;
                // An inventory without panorama groups leaves the previous count in place instead
                // of setting it to 0.
                if (e.inventory && e.inventory->panoTiles.groups >= 1)
                    l.panoSets = static_cast<int>(e.inventory->panoTiles.groups);
                return S::None{};
            },
            // The run-wide lines (log, clock, duplicates, staging, status)
            // are not the lane's.
            [](const E::Log&) -> S::Variant { return S::None{}; },
            [](const E::Clock&) -> S::Variant { return S::None{}; },
            [](const E::ClockLevel&) -> S::Variant { return S::None{}; },
            [](const E::StagingMoved&) -> S::Variant { return S::None{}; },
            [](const E::Duplicates&) -> S::Variant { return S::None{}; },
            [](const E::Status&) -> S::Variant { return S::None{}; },
        },
        event.value);
}

// ---- grace countdown ------------------------------------------------------------

namespace {

// Callers must make sure the list is not empty, because they dereference the result. With equal
// deadlines the one started first wins.
template <class Graces>
auto firstToEnd(Graces& graces) {
    return std::min_element(graces.begin(), graces.end(),
                            [](const auto& a, const auto& b) { return a.deadline < b.deadline; });
}

}  // namespace

std::optional<LanesModel::TimePoint> LanesModel::graceDeadline() const {
    if (graces_.empty()) return std::nullopt;
    return firstToEnd(graces_)->deadline;
}

// The total belongs to the same grace as graceDeadline, so the two give a matching fraction. With
// none running, it is the total most recently set.
double LanesModel::graceTotal() const { return graces_.empty() ? graceTotal_ : firstToEnd(graces_)->total; }

LanesModel::GraceId LanesModel::startGrace(double seconds) {
    const auto notice = changed_.notice();
    // The seconds may be fractional, and the clock's time points count whole ticks, so the
    // conversion has to be explicit.
    const TimePoint deadline = queue_.now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                  std::chrono::duration<double>(seconds));
    // Several countdowns can run side by side. If one ends in 10 s and another in 14 s, the first
    // is shown, and the second takes over once the first is ended by its id.
    graces_.push_back(Grace{++lastGrace_, deadline, seconds});
    graceTotal_ = seconds;
    return lastGrace_;
}

LanesModel::GraceId LanesModel::setGrace(TimePoint deadline, double total) {
    const auto notice = changed_.notice();
    // Replaces all running countdowns. Their ids are not used again, so a late endGrace for one of
    // them removes nothing.
    graces_.clear();
    graces_.push_back(Grace{++lastGrace_, deadline, total});
    graceTotal_ = total;
    return lastGrace_;
}

void LanesModel::endGrace(GraceId id) {
    const auto notice = changed_.notice();
    std::erase_if(graces_, [id](const Grace& g) { return g.id == id; });
}

// ---- questions --------------------------------------------------------------------

void LanesModel::ask(const std::shared_ptr<DialogRequest>& request) {
    const auto notice = changed_.notice();
    questions_.push_back(request);
    // Only the front question counts down; the others wait until dismiss brings them forward.
    if (questions_.size() == 1) startCountdown(request);
}

void LanesModel::dismiss(const std::shared_ptr<DialogRequest>& request) {
    const auto notice = changed_.notice();
    std::erase_if(questions_, [&](const auto& r) { return r->id == request->id; });
    // Also runs when a waiting question was removed and the front one stayed. startCountdown sees
    // that the front was already shown and starts no second timer.
    if (!questions_.empty()) startCountdown(questions_.front());
}

void LanesModel::startCountdown(const std::shared_ptr<DialogRequest>& request) {
    // Has to be read before markShown, which would otherwise make every request look as if it had
    // been shown before.
    const bool first = !request->shownAt();
    request->markShown();
    if (!first || !answerOnCountdown_) return;
    // The timer holds no ownership, so a question that is already gone is not kept alive just to
    // be answered. One that still exists is completed with an empty answer.
    std::weak_ptr<DialogRequest> weak = request;
    queue_.after(countdownSeconds_.value_or(request->timeout), [weak] {
        if (auto r = weak.lock()) r->complete({});
    });
}

// With a single lane it is clear which card is asking, so nothing is returned. For lane 2 the
// second text is "dialog2".
std::optional<std::pair<std::string, std::string>> LanesModel::attention(const DialogRequest& request) const {
    if (lanes_.size() < 2) return std::nullopt;
    const int i = indexOf(request.laneKey);
    if (i < 0) return std::nullopt;
    const LaneState& l = lanes_[i];
    return std::pair{"Lane " + std::to_string(l.number) + ", " + l.cardName + ", needs your attention.",
                     "dialog" + std::to_string(l.number)};
}

std::string LanesModel::destinationName() const {
    const std::string label = hooks_.destinationLabel ? hooks_.destinationLabel() : std::string();
    return label.empty() ? "your destination" : label;
}

}  // namespace ferrow
