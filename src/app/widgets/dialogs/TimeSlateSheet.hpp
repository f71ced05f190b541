#pragma once
// The "Time Slate" sheet: a running clock with a QR code of the current UTC
// instant, for cameras and drones to film.

#include <QWidget>

#include <chrono>
#include <functional>

#include "app/models/FirstRunDialog.hpp"
#include "app/views/dialogs/TimeSlateText.hpp"
#include "app/widgets/dialogs/SheetLook.hpp"
#include "app/base/BackgroundWork.hpp"

class QTimer;

namespace ferrow {

class AppModel;

class TimeSlateSheet : public QWidget {
    Q_OBJECT
public:
    using Instant = std::chrono::system_clock::time_point;

    TimeSlateSheet(AppModel& model, const FirstRunDialog& dialog, QWidget* parent = nullptr);

    // The clock it shows (the system clock unless given) and the zone.
    void setClock(std::function<Instant()> now, const TimeZone& zone);
    // Redraws for the clock's present moment.
    void tick();
    // The text of the QR code drawn now.
    const std::string& payload() const { return payload_; }
    // Whether the network time line is there (it arrives after a query).
    bool hasNetworkLine() const;

private:
    class Code;

    std::function<Instant()> now_;
    TimeZone zone_;
    std::string payload_;
    QLabel* clock_ = nullptr;
    QLabel* date_ = nullptr;
    QLabel* utc_ = nullptr;
    Code* code_ = nullptr;
    QLabel* network_ = nullptr;
    QTimer* timer_ = nullptr;
    // Last: its answers stop arriving before the rest goes. A sheet that
    // goes does not wait for a slow read or network query.
    BackgroundWork work_;
};

}  // namespace ferrow
