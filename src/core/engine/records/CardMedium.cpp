/*
 * Keeps what is known of one card's medium and turns it into log fields. probe and
 * isOnboardStorage work out their answer on first use and store it, and noteDevice adds the model
 * and short code later; fields joins the probe and the device with the classifier's verdict. The
 * mutex is not recursive, so a method must not call another one here while holding it.
 */
#include "engine/records/CardMedium.hpp"

#include <utility>

#include "cards/CardNaming.hpp"
#include "cards/CardTypeClassifier.hpp"
#include "foundation/JSONValue.hpp"

namespace ferrow {

CardMedium::CardMedium(std::filesystem::path mount, bool folderCard, std::shared_ptr<const DiskFactsReading> disks)
    : mount_(std::move(mount)), folderCard_(folderCard), disks_(std::move(disks)) {}

CardMediaProbe CardMedium::probe() {
    // Held during the system read as well, so callers arriving together wait for one reading and
    // share it.
    std::lock_guard<std::mutex> guard(lock_);
    if (!probe_) probe_ = CardMediaProbe::probe(mount_.string(), disks_.get());
    return *probe_;
}

bool CardMedium::isOnboardStorage(const std::string& card) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (onboard_) return *onboard_;
    }
    // A folder card keeps this false without being probed.
    bool value = false;
    if (!folderCard_) {
        if (CardNaming::isOnboardLabel(card)) {
            value = true;
        } else {
            // Called with the lock released, because probe takes it itself.
            const CardMediaProbe facts = probe();
            // Facts that point to onboard storage are overruled when the size yields a size token.
            value = CardNaming::isOnboard(facts) && !CardNaming::sizeToken(facts.sizeGB);
        }
    }
    std::lock_guard<std::mutex> guard(lock_);
    // The lock was free in between, so another thread or setOnboardStorage may have decided
    // meanwhile; that value stands and is returned.
    if (!onboard_) onboard_ = value;
    return *onboard_;
}

void CardMedium::setOnboardStorage(bool value) {
    std::lock_guard<std::mutex> guard(lock_);
    onboard_ = value;
}

void CardMedium::noteDevice(std::string model, std::string shortcode) {
    std::lock_guard<std::mutex> guard(lock_);
    model_ = std::move(model);
    shortcode_ = std::move(shortcode);
}

std::string CardMedium::model() const {
    std::lock_guard<std::mutex> guard(lock_);
    return model_;
}

std::string CardMedium::shortcode() const {
    std::lock_guard<std::mutex> guard(lock_);
    return shortcode_;
}

LogFields CardMedium::fields(const std::string& card, const std::string& lane) {
    const CardMediaProbe facts = probe();
    // Worked out anew on each call, so a record written after noteDevice can carry another type
    // than an earlier one.
    const auto kind = CardTypeClassifier::classify(facts, card, lane, model(), shortcode());
    LogFields fields;
    fields.emplace_back("card_type", kind.type);
    fields.emplace_back("card_type_src", kind.source);
    if (folderCard_) {
        fields.emplace_back("folder_card", true);
        fields.emplace_back("folder_path", mount_.string());
        return fields;
    }
    // A fact the system did not give is written as null and not left out, so records of real cards
    // share the same keys.
    auto text = [](const std::optional<std::string>& v) { return v ? JSONValue(*v) : JSONValue(nullptr); };
    auto flag = [](const std::optional<bool>& v) { return v ? JSONValue(*v) : JSONValue(nullptr); };
    fields.emplace_back("card_media", text(facts.mediaName));
    fields.emplace_back("card_proto", text(facts.proto));
    fields.emplace_back("card_reader", text(facts.reader));
    fields.emplace_back("card_solid", flag(facts.solid));
    fields.emplace_back("card_removable", flag(facts.removable));
    fields.emplace_back("card_block", facts.block ? JSONValue(static_cast<long long>(*facts.block)) : JSONValue(nullptr));
    fields.emplace_back("card_media_gb", facts.sizeGB ? JSONValue(*facts.sizeGB) : JSONValue(nullptr));
    fields.emplace_back("card_fs", text(facts.fs));
    return fields;
}

}  // namespace ferrow
