/*
 * Fills the app's models with sample data so its windows can be shown without a card or a run.
 * seed reads the launch switches, builds one sample lane in a local copy, writes it back and shows
 * the window, then replaces it with up to four lanes if asked. Some steps are queued with a delay
 * on the main queue, among them dialog, which opens one named question, sheet or window. A
 * question opened that way has no run behind it, so dismissWhenDone polls until it can be taken
 * away.
 */
#include "app/models/DemoModel.hpp"

#include <unistd.h>

#include <filesystem>
#include <optional>

#include "app/models/HandOffsModel.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/SettingsModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/StabilizeModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/models/StorageModel.hpp"
#include "app/models/WindowModel.hpp"
#include "app/base/DialogRequest.hpp"
#include "app/base/LaunchOptions.hpp"
#include "app/base/WindowControl.hpp"
#include "cards/CardNaming.hpp"
#include "cards/CardPreview.hpp"
#include "destinations/DeliveryPending.hpp"
#include "metadata/clock/ClockCheck.hpp"

namespace ferrow {

namespace fs = std::filesystem;

namespace {

// The whole text must be a number: "12" gives 12, while "12x" stops after 2 of 3 characters and
// gives nothing. stol throws for a text without digits and for a value too large for long; both
// come out as nothing too.
std::optional<long> integer(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::size_t used = 0;
    try {
        const long value = std::stol(*text, &used);
        if (used == text->size()) return value;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Splits at commas and skips empty pieces: "av2,,a3s" gives av2 and a3s. The order is kept,
// because seed matches codes to lanes by position.
std::vector<std::string> drones(const std::optional<std::string>& list) {
    std::vector<std::string> out;
    if (!list) return out;
    std::size_t start = 0;
    // Equal to the size is allowed: after a trailing comma `start` sits at the end, where substr
    // still gives an empty piece and the failed find ends the loop.
    while (start <= list->size()) {
        const std::size_t comma = list->find(',', start);
        const std::string piece = list->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!piece.empty()) out.push_back(piece);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

struct DemoLane {
    const char* card;
    int step;
};
// The lanes stand at four different steps, 3 down to 0, so one picture shows them all. seed
// indexes this table by lane number and caps its count at 4, the number of rows.
constexpr DemoLane demoLanes[] = {{"TF256_AV2.1", 3}, {"CFX2T_GFX.1", 2}, {"TF64_A3S.7", 1}, {"SD128_OSM.2", 0}};

}  // namespace

DemoModel::DemoModel(MainQueue& queue, Models models, Ask ask)
    : queue_(queue), models_(models), ask_(std::move(ask)) {}

// When setCurrent does not take the value, and only in a demo, the value becomes the one lane of
// the list.
void DemoModel::setLane(const LaneState& value) {
    if (!models_.lanes.setCurrent(value) && models_.window.demo()) models_.lanes.replaceAll({value});
}

void DemoModel::seed(const std::vector<std::string>& arguments) {
    const LaunchOptions options(arguments);
    models_.window.startDemo();
    // The one sample lane every later step writes.
    if (models_.lanes.empty()) models_.lanes.replaceAll({LaneState{}});
    // Written back whole once it is filled in.
    LaneState lane = models_.lanes.all().front();
    lane.key = "DEMO";

    if (options.has("--demo-stabilize")) {
        models_.stabilize.seedDemo({"/demo/2026-11-17_09.31.02-av360.1.osv", "/demo/2026-11-17_09.35.40-av360.1.osv"});
        // Queued with a plain `this`, like the other delayed steps here, so this object has to be
        // alive when they run.
        queue_.after(1, [this] {
            models_.stabilize.refresh();
            models_.stabilize.openPanel();
        });
    }
    // Either view of Card Health asks for the samples as the plain switch does.
    if (options.has("--demo-cardhealth") || options.has("--demo-cardhealth-drone") ||
        options.has("--demo-cardhealth-folders")) {
        // The callback is looked up when the delay is over, not now, so it may be set after seed
        // returns and may also be absent.
        queue_.after(1.5, [this] {
            if (seedCardHealth_) seedCardHealth_();
        });
    }
    // Any kind but "Card" swaps in a folder's name. Without the switch the lane keeps the kind it
    // came with, and the card name is set further down only if that kind is "Card".
    if (const auto kind = options.value("--demo-kind=")) {
        lane.sourceKind = *kind;
        if (*kind != "Card") lane.cardName = "FLD_PC.1";
    }
    if (lane.sourceKind == "Card") lane.cardName = "TF256_AV2.1";
    models_.status.identified("fpv", "ferrow@192.168.1.20:873::FPV/" + models_.status.pilotID() + "/…");
    models_.status.setText(options.has("--demo-dialog=standby")
                        ? "Please stand by — identifying the camera in 1,848 files: reading each file's serial number "
                          "and model so every file goes to the right folder. Card upload will start shortly. On a "
                          "large card on a slow drive this can take several minutes."
                        : "Offloading TF256_AV2.1 (1 DCIM folder(s))…");
    // The number goes to clockLevel as given, while the sentence is fixed: from UTC+08:00 to
    // UTC-06:00 is 14 h whatever the switch says. Without a readable number the clock is left
    // alone.
    if (const auto seconds = integer(options.value("--demo-clock="))) {
        models_.status.clockLevel(static_cast<int>(*seconds), "DJI Air3s #07CTL5: device is set to UTC+08:00 but this "
                                                        "computer is UTC-06:00 (off by about 14 h)");
    }

    if (const auto picture = options.value("--demo-preview=")) {
        const fs::path folder = fs::temp_directory_path() / "ferrow-preview";
        std::error_code ec;
        fs::create_directories(folder, ec);
        // The preview is made from the files of folders: a single file gets
        // a folder of its own for the time it takes.
        fs::path source = *picture;
        std::optional<fs::path> single;
        if (!fs::is_directory(source, ec)) {
            // The process id keeps two demos running at once out of each other's folder; a folder
            // left under the same id is cleared first.
            single = folder / ("source-" + std::to_string(::getpid()));
            fs::remove_all(*single, ec);
            fs::create_directories(*single, ec);
            const fs::path inside = *single / source.filename();
            // A hard link costs no copying but works only within one file system; when it fails
            // the file is copied. The call sets ec afresh, so the test after it speaks of the link
            // alone.
            fs::create_hard_link(source, inside, ec);
            if (ec) fs::copy_file(source, inside, ec);
            source = *single;
        }
        if (const auto made = CardPreview::make({source.string()}, folder.string(), "demo", 8)) {
            lane.previewPath = made->image;
            lane.previewCaption = made->caption;
        }
        // Takes away the link or copy, not the file it was made from; a folder given by the switch
        // is not touched.
        if (single) fs::remove_all(*single, ec);
    }

    // Puts the session's start 2 minutes 14 seconds in the past, so the session looks well under
    // way.
    lane.hudSessionStart = queue_.now() - std::chrono::seconds(134);
    lane.hudCard = "TF256_AV2.1";
    lane.hudRouting = "single";
    lane.hudTransfer = "P1 62%  118.4MB/s  ETA 0:00:41  7/12";
    lane.hudTransferColor = LaneState::Color::blue;
    lane.hudVerify = "0 deltas";
    lane.hudVerifyColor = LaneState::Color::green;
    models_.status.probed(HUD::NASProbe{std::chrono::duration<double>(queue_.now().time_since_epoch()).count(), true, 4.0,
                                 "192.168.1.20", 8333, true});
    models_.status.showRuns({lane.cardName});
    lane.step = 1;
    lane.p1Label = "Pass 1 — Copy to this computer  ▶";
    lane.p1Src = "Copying: DCIM/  →  your cache";
    // The figures repeat those of hudTransfer above: 62% is 0.62 here, and 7/12 is about 0.583 in
    // overallFraction. Change them together, or bar and text disagree.
    lane.p1Fraction = 0.62;
    lane.p1Info = "62%   118.4MB/s   ETA 0:00:41";
    lane.overallLabel = "Overall: 7 of 12 files";
    lane.overallFraction = 7.0 / 12.0;
    lane.p2Label = "✓ 0 deltas — copy verified";
    lane.p2Fraction = 1;

    // The times are part of the texts, so they do not follow the clock that the session start
    // uses.
    models_.log.add("[20:41:25] Card: TF256_AV2.1 — 1 DCIM folder(s) found  [FPV Pilot — av2 DJI Avata2]", "");
    models_.log.add("[20:41:26] Endpoint: rsync://192.168.1.20:873/FPV  (LAN direct)", "");
    models_.log.add("[20:41:36] PASS 1 ▶ Copy to this computer  (DCIM/ → your cache)", "");
    models_.log.add("[20:44:51] PASS 1 ✓ — copy to this computer complete  (118.4 MB/s, 190 s)  card no longer needed", "ok");
    models_.log.add("[20:45:02] PASS 2 ✓ — 0 deltas; copy verified", "ok");
    models_.log.add("[20:45:19] Copy ✗ — verify found 1 differing item(s)  (demo of a failure line)", "fail");

    models_.storage.showStagingMenu({{std::string(StagingOption::internalLabel), std::nullopt},
                              {"Tessoral (4120 GB free)", "/media/pilot/Tessoral"}},
                             std::string(StagingOption::internalLabel));

    const std::vector<std::string> codes = drones(options.value("--demo-drone="));
    if (!codes.empty()) {
        lane.droneShortcode = codes.front();
        lane.droneRole = "fpv";
    }
    // The filled-in copy reaches the model only here; anything set on `lane` after this line would
    // be lost.
    models_.lanes.amend(0, [&lane](LaneState& first) { first = lane; });
    models_.window.showWindow();

    // Replaces the sample lane, so what was set on it above is gone, the preview included. Zero,
    // negative or unreadable counts keep the single lane; 9 gives four.
    if (const auto count = integer(options.value("--demo-lanes=")); count && *count >= 1) {
        std::vector<LaneState> made;
        for (long i = 0; i < std::min(*count, 4L); ++i) {
            const DemoLane& sample = demoLanes[i];
            LaneState l;
            l.key = "DEMO" + std::to_string(i);
            l.number = static_cast<int>(i) + 1;
            l.cardName = l.hudCard = sample.card;
            l.step = sample.step;
            // The bars follow the step: at 3, passes 1 and 2 are full; at 2, pass 1 is full and
            // pass 2 at 0.6; below that pass 1 stands at 0.45.
            l.p1Fraction = sample.step > 1 ? 1.0 : 0.45;
            l.p1Info = "45%   118.4MB/s   ETA 0:00:41";
            l.overallLabel = "Overall: 5 of 12 files";
            if (sample.step > 2) {
                l.p2Label = "✓ 0 deltas — local copy verified";
                l.p2Fraction = 1.0;
            } else {
                l.p2Label = "Pass 2 — Re-reading staged files from disk… 60%";
                l.p2Fraction = 0.6;
            }
            l.p3Fraction = 0.3;
            l.p3Info = "30%   92.1MB/s   ETA 0:02:10";
            l.p3OverallLabel = "Overall: 3 of 12 files";
            // Codes go out by position: with two codes the first two lanes get one each and the
            // others none.
            if (static_cast<std::size_t>(i) < codes.size()) {
                l.droneShortcode = codes[static_cast<std::size_t>(i)];
                l.droneRole = "fpv";
            }
            made.push_back(std::move(l));
        }
        models_.lanes.replaceAll(std::move(made));
        std::vector<std::string> running;
        for (const LaneState& l : models_.lanes.all()) running.push_back(l.cardName);
        models_.status.showRuns(running);
        // A count of 1 leaves the panel setting as it is.
        if (*count != 1) models_.settings.showStatusPanelUnsaved(true);
        // control() is asked for when the step runs and may be null then, in which case no layout
        // is applied.
        queue_.after(0.3, [this] {
            if (WindowControl* control = models_.window.control()) control->applyLayout(false);
        });
    }
    if (const auto name = options.value("--demo-dialog=")) {
        // The name is copied into the callback, because the options are gone when it runs.
        queue_.after(0.6, [this, name = *name] { dialog(name); });
    }
}

// Queues itself again until the request is answered or expired, without blocking the main queue
// between looks. The shared pointer in the callback keeps the request alive until then.
void DemoModel::dismissWhenDone(const std::shared_ptr<DialogRequest>& request) {
    queue_.after(0.2, [this, request] {
        if (request->isDone() || request->expired(queue_.now())) {
            models_.lanes.dismiss(request);
            return;
        }
        dismissWhenDone(request);
    });
}

// Picks by exact name; an unknown name does nothing. Questions go through `ask`, sheets through
// models_.sheets and whole windows through the window control, which may be null.
void DemoModel::dialog(const std::string& name) {
    const auto ask = [this](DialogRequest::Kind kind, double timeout) {
        // The request reads the queue's clock through this callback, the same clock
        // dismissWhenDone tests expiry with.
        auto request = std::make_shared<DialogRequest>(std::move(kind), timeout, [this] { return queue_.now(); });
        // With no asker set the request is dropped here and nothing polls for it.
        if (!ask_) return;
        ask_(request);
        // No run waits for the answer: the question goes once answered (or
        // given up), as a run's does when its thread takes the answer.
        dismissWhenDone(request);
    };
    if (name == "mission") {
        ask(question::Mission{{{"make", "DJI"},
                                    {"model", "DJI Avata2"},
                                    {"serial", "1581F5FJD229Q00A0001"},
                                    {"faa", "FA3XXXXXXX"}}},
            300);
    } else if (name == "slowlink") {
        ask(question::SlowLink{{"TF256_AV2.2", 256.3, 118'000'000'000ULL, "about 56 minutes", "about 5 minutes"}},
            300);
    } else if (name == "already") {
        ask(question::AlreadyUploaded{"TF256_AV2.1", 1}, 180);
    } else if (name == "newserial") {
        NewSerialEvidence evidence;
        evidence.serial = "1581F5FJD229Q00A0042";
        evidence.model = "DJI Avata2";
        evidence.make = "DJI";
        evidence.samples = {"DJI_0001.MP4"};
        evidence.guessedLane = "fpv";
        evidence.source = "mdat";
        ask(question::NewSerial{"TF256_AV2.1", evidence}, 300);
    } else if (name == "derivative") {
        ask(question::Derivative{"TF256_AV2.1", {"/x/IMG_1234.MOV", "non_dji_filename", {}}}, 300);
    } else if (name == "staging") {
        ask(question::StagingShortage{"FJx_256G",
                                           77'500'000'000ULL,
                                           63'900'000'000ULL,
                                           {{"/media/pilot/SpareSSD/ferrow-staging", "SpareSSD", 410'000'000'000ULL, false, "exfat"},
                                            {"/media/pilot/Archive/ferrow-staging", "Archive", 120'000'000'000ULL, false, "smbfs"}}},
            300);
    } else if (name == "namecard") {
        CardMediaProbe probe;
        probe.mediaName = "Generic STORAGE DEVICE";
        probe.proto = "USB";
        probe.sizeGB = 127.9;
        probe.fs = "exfat";
        // The proposal, the candidates and the request all start from this one list, so they agree
        // on the known names.
        const std::vector<std::string> known = {"TF64_A3S.1", "TF64_A3S.2", "TF128_A3S.4"};
        const std::vector<std::string> mounted = {"TF64_A3S.2"};
        NameCardRequest request;
        request.currentLabel = "Untitled";
        request.proposal = CardNaming::propose(probe, "pilot", "DJI Air3s", "a3s", known, std::nullopt);
        request.detail = "128 GB \u00b7 ExFAT \u00b7 DJI Air3s (a3s)";
        request.existingNames = CardNaming::existingCandidates("A3S", known, mounted);
        for (const auto& [shortcode, label] : {std::pair{"a3s", "Air 3S"}, std::pair{"av2", "Avata 2"},
                                               std::pair{"gfx100ii", "Fujifilm GFX100 II"}})
            request.codes.push_back({shortcode, label, CardNaming::code(shortcode)});
        request.knownNames = known;
        request.mountedNames = {"Computer"};
        ask(question::NameCard{std::move(request)}, 300);
    } else if (name == "namedevice") {
        ask(question::NameDevice{{"TF128_GGL.2",
                                       "DJI Goggles (DVR)",
                                       "Goggles recordings carry no serial number, so Ferrow can't tell your units "
                                       "apart by itself.",
                                       {{"ggl3", 1, "Red"}},
                                       {"ggl3", 2, ""}}},
            300);
    } else if (name == "largecard") {
        ask(question::LargeCard{"CFx_GFX", 480, 210}, 60);
    } else if (name == "permission") {
        models_.sheets.show(FirstRunSheet::CardPermission{"TF64_A3S.1"});
    } else if (name == "destination") {
        models_.sheets.show(FirstRunSheet::Destination{std::nullopt});
    } else if (name == "localcopy") {
        models_.sheets.show(FirstRunSheet::LocalCopy{true});
    } else if (name == "lanes") {
        models_.sheets.show(FirstRunSheet::LaneVerify{true});
    } else if (name == "about") {
        models_.sheets.show(FirstRunSheet::About{});
    } else if (name == "delivery") {
        // A kept copy waiting for delivery; the sheet opens even when it
        // could not be made.
        const std::filesystem::path area = std::filesystem::temp_directory_path() / "demo-cache";
        const std::filesystem::path folder = area / "2026-11-16-Sunset-Test";
        std::error_code ec;
        // Creating DCIM makes the area and the folder above it as well; one that exists already is
        // no error, so the demo can run again.
        std::filesystem::create_directories(folder / "DCIM", ec);
        if (const auto& delivery = models_.storage.delivery()) {
            try {
                (void)delivery->record({"TF64_A3S.4", "20261116", "Sunset Test", folder, area, "demo",
                                        "Backblaze B2 · deliveries"},
                                       ClockCheck::isoNow(std::chrono::system_clock::now()));
            } catch (const std::exception&) {
            }
        }
        // Runs whether or not a copy was recorded, and before the sheet opens.
        models_.storage.refreshDelivery();
        models_.sheets.open(FirstRunSheet::Delivery{}, [] {});
    } else if (name == "avatasettings") {
        models_.handOffs.useDemoReport();
        models_.sheets.open(FirstRunSheet::AvataSettings{}, [] {});
    } else if (name == "settings") {
        if (WindowControl* control = models_.window.control()) control->openSettings();
    } else if (name == "help") {
        if (WindowControl* control = models_.window.control()) control->openHelp(std::nullopt);
    } else if (name == "registry") {
        if (WindowControl* control = models_.window.control()) control->openRegistry();
    } else if (name == "standby") {
        // seed set a longer text for this name at the start; this one takes its place once the
        // delay is over.
        models_.status.setText("Please stand by — reading each file's serial number and model so every file goes to the "
                        "right folder. Card upload will start shortly.");
    } else if (name == "slate") {
        models_.sheets.open(FirstRunSheet::TimeSlate{}, [] {});
    } else if (name == "measure") {
        models_.sheets.open(FirstRunSheet::MeasureClock{}, [] {});
    }
}

}  // namespace ferrow
