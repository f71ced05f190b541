/*
 * Moves the two log preferences between the store and the fields the view shows. load() fills both
 * fields, while setSend() and submit() each write back only their own key.
 */
#include "app/views/settings/LogShippingField.hpp"

#include "app/models/LogModel.hpp"
#include "app/models/PrefsModel.hpp"
#include "foundation/ClockText.hpp"
#include "platform/LogShipping.hpp"

namespace ferrow {

void LogShippingField::load() {
    const JSONObject prefs = prefs_.load();
    sendToMaker = prefs.getBool(LogShipping::sendKey).value_or(true);
    url = prefs.getString(LogShipping::ownURLKey).value_or("");
}

void LogShippingField::setSend(bool on) {
    sendToMaker = on;
    prefs_.save([&](JSONObject& o) { o.set(LogShipping::sendKey, on); });
    log_.add("[" + ClockText::now() + "] Sending run logs to Brantwell is " + (on ? "ON" : "OFF") + ".", "info");
}

void LogShippingField::submit() {
    const auto first = url.find_first_not_of(" \t");
    // Text of only spaces and tabs is stored as "". For " \tabc " first is 2 and the last kept
    // index 4, giving length 3.
    const std::string trimmed = first == std::string::npos ? "" : url.substr(first, url.find_last_not_of(" \t") - first + 1);
    prefs_.save([&](JSONObject& o) { o.set(LogShipping::ownURLKey, trimmed); });
}

}  // namespace ferrow
