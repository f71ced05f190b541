#pragma once
// The log bar (the newest line and the tray buttons) and the tray's log
// pane, which shows every line coloured by its tag and follows new lines.

#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

#include "app/views/mainwindow/LogBar.hpp"
#include "app/models/LogLine.hpp"
#include "app/owner/AppModel.hpp"
#include "app/widgets/mainwindow/MainCommands.hpp"
#include "app/widgets/mainwindow/WidgetKit.hpp"

namespace ferrow {

class LogBarWidget : public QWidget {
public:
    LogBarWidget(MainCommands& commands, QWidget* parent = nullptr);
    void apply(const LogBar::State& state);

    [[nodiscard]] ElidedLabel* line() const { return line_; }
    [[nodiscard]] QPushButton* panelButton() const { return panel_; }
    [[nodiscard]] QPushButton* trayButton() const { return tray_; }

private:
    MainCommands& commands_;
    ElidedLabel* line_;
    QPushButton* panel_;
    QPushButton* tray_;
    bool open_ = false;
};

class LogPane : public QTextEdit {
public:
    explicit LogPane(QWidget* parent = nullptr);
    // Shows the log; new lines are appended and scrolled to.
    void apply(const std::vector<AppModel::LogLine>& log);
    [[nodiscard]] std::size_t lines() const { return shown_; }

private:
    void append(const AppModel::LogLine& line);
    std::size_t shown_ = 0;
    AppModel::LogLine last_;
    bool applied_ = false;  // the first display does not scroll
    bool following_ = false;
};

}  // namespace ferrow
