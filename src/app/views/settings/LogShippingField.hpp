#pragma once
// The "Logs" field of the Advanced tab: whether later runs send their logs to
// the maker's log service ("send_logs_to_bw", on unless stored false) and,
// with that off, the pilot's own log server ("victorialogs_url"). The field
// only stores the two keys; each run decides from them when it is made. The
// maker's endpoint and its token are their own preferences ("bw_log_url",
// "bw_log_token"), which the field never shows, writes or logs.

#include <string>

namespace ferrow {

class LogModel;
class PrefsModel;

class LogShippingField {
public:
    // The preferences it reads and writes, and the app's log it tells.
    LogShippingField(PrefsModel& prefs, LogModel& log) : prefs_(prefs), log_(log) {}

    bool sendToMaker = true;  // what the switch shows
    std::string url;          // what the URL field shows and edits

    // The field comes into view: both values from the stored preferences.
    void load();
    // The pilot flipped the switch: one write, one log line.
    void setSend(bool on);
    // Return in the URL field: stores the text without leading and trailing
    // spaces and tabs; the field keeps the text as typed. Logs nothing.
    void submit();
    // The URL field is shown only with the switch off.
    [[nodiscard]] bool urlVisible() const { return !sendToMaker; }

private:
    PrefsModel& prefs_;
    LogModel& log_;
};

}  // namespace ferrow
