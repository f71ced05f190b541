/*
 * Decides a card's kind by running a fixed chain of tests and returning at the first that holds,
 * together with the evidence used. Label rules come first, broken only by the onboard storage
 * test, then the medium's texts, the device and the lane. Several label rules overlap, so their
 * order is part of the result.
 */
#include "cards/CardTypeClassifier.hpp"

#include <algorithm>
#include <functional>

#include "cards/DroneLink.hpp"
#include "cards/LabelPattern.hpp"

namespace ferrow::CardTypeClassifier {

namespace {

using Rule = std::function<bool(LabelPattern&)>;

// Matches from the start of the label with a pattern of its own for each rule, so a failed rule
// leaves nothing behind for the next. Text after the match is ignored unless the rule asks for
// atEnd().
bool begins(std::string_view label, const Rule& rule) {
    LabelPattern p(label);
    return rule(p);
}

}  // namespace

Kind classify(const CardMediaProbe& probe, std::string_view label, std::string_view lane,
              std::string_view model, std::string_view shortcode) {
    if (begins(label, [](LabelPattern& p) { return p.literal("ONB") && p.digit(); })) return {"onboard", "label"};
    // isOnboardStorage() also accepts onboard labels; testing the label first lets those report
    // "label" as their source instead of "media".
    if (DroneLink::isOnboardStorage(probe, label)) return {"onboard", "media"};
    // Must precede the SD rules: "SDA_FLD.3" would otherwise match "SD", a letter and "_" below
    // and come out as "sd". The "A" is optional, as its result is not checked.
    if (begins(label, [](LabelPattern& p) {
            if (!p.literal("SD")) return false;
            p.literal("A");
            return p.literal("_FLD.") && p.digit();
        }))
        return {"folder", "label"};
    if (begins(label, [](LabelPattern& p) { return p.literal("CFx_"); })) return {"cfexpress", "label"};
    if (begins(label, [](LabelPattern& p) { return p.literal("CFX") && p.digit(); })) return {"cfexpress", "label"};
    if (begins(label, [](LabelPattern& p) { return p.literal("SDx_") || p.literal("FJx_"); })) return {"sd", "label"};
    if (begins(label, [](LabelPattern& p) { return p.literal("SD") && p.digit(); })) return {"sd", "label"};
    if (begins(label, [](LabelPattern& p) {
            if (!p.literal("SD")) return false;
            p.letter();
            return p.literal("_");
        }))
        return {"sd", "label"};
    // Before the general TF rule, which would take "TF512_OSMO" as a drone card because of its
    // underscore.
    if (begins(label, [](LabelPattern& p) { return p.literal("TF") && p.digits() && p.literal("_OSMO"); }))
        return {"tf_osmo", "label"};
    if (begins(label, [](LabelPattern& p) {
            // The first alternative runs on a copy, so "Ik3_" is still tried from the start of the
            // label.
            LabelPattern q = p;
            if (q.literal("TF") && q.digits() && q.literal("_")) return true;
            return p.literal("Ik3_");
        }))
        return {"tf_drone", "label"};
    // Here the whole label must fit: "TF256", "TF256.2" and "TF256-2" do, while "TF256B" goes on
    // to the medium tests.
    if (begins(label, [](LabelPattern& p) {
            if (!(p.literal("TF") && p.digits())) return false;
            if (p.atEnd()) return true;
            return p.oneOf(".-") && p.digits() && p.atEnd();
        }))
        return {"tf_drone", "label"};

    const std::string medium = probe.mediaName.value_or("") + " " + probe.reader.value_or("");
    if (LabelPattern::containsIgnoringCase(medium, "cfexpress") || LabelPattern::containsIgnoringCase(medium, "nvme") ||
        LabelPattern::containsIgnoringCase(medium, "cfx"))
        return {"cfexpress", "media"};
    std::string proto = probe.proto.value_or("");
    std::transform(proto.begin(), proto.end(), proto.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
    if (proto == "NVME") return {"cfexpress", "media"};

    std::string device(model);
    device += ' ';
    device += shortcode;
    if (LabelPattern::containsIgnoringCase(device, "osmo")) return {"tf_osmo", "model"};
    if (lane == "photographer" && label.starts_with("Untitled")) return {"cfexpress", "lane_untitled"};
    if (lane == "fpv" || lane == "pilot") return {"tf_drone", "lane"};
    return {"unknown", "none"};
}

}  // namespace ferrow::CardTypeClassifier
