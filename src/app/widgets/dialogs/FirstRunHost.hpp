#pragma once
// The one sheet view that shows whichever app-level sheet the model holds:
// the view registered for the sheet's identity, in a column with spacing 12
// and an inset of 22, at the sheet's width (wider when what the view cannot
// shrink needs more, as longer texts in the desktop's font may), tinted sky. A sheet without a
// registered view shows its title and a "Close" button. The host keeps no
// state of its own: a sheet presented again, even of the same kind, gets a
// fresh view. Every way out of a sheet ends in AppModel::closeFirstRun,
// which runs the sheet's completion once.

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/models/FirstRunDialog.hpp"
#include "app/base/Changed.hpp"

class QVBoxLayout;

namespace ferrow {

class AppModel;

class FirstRunHost : public QWidget {
    Q_OBJECT
public:
    using ViewFactory = std::function<QWidget*(const FirstRunDialog&)>;

    explicit FirstRunHost(AppModel& model, QWidget* parent = nullptr);

    // The view of the sheets of one identity ("dest", "lanes" …).
    void setView(std::string_view id, ViewFactory factory);

    // Follows the model: a new view when another sheet (or the same one
    // again) was presented, none when the sheet was closed. Also runs on its
    // own after every change of the model's sheets, so that a sheet closing
    // itself is followed.
    void refresh();

    // The view shown now; none while no sheet is shown.
    QWidget* view() const { return view_; }
    // The sheet's title for a sheet without a view of its own.
    static QString plainTitle(std::string_view id);

signals:
    // A sheet appeared (true) or went away (false): the window shows or
    // hides the host.
    void shownChanged(bool shown);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* plainView(const FirstRunDialog& dialog);
    // The sheet's width, or the view's smallest width and the inset when
    // that is more.
    void fitWidth();

    AppModel& model_;
    std::map<std::string, ViewFactory, std::less<>> factories_;
    QVBoxLayout* layout_;
    QWidget* view_ = nullptr;
    std::optional<FirstRunDialog> shown_;
    std::uint64_t shownPresentation_ = 0;
    QTimer follow_;
    Changed::Listening sheets_;
};

}  // namespace ferrow
