#pragma once
// The controls the Settings tabs are built from: a drawn on/off switch, a
// segmented choice, a grouped section, and the two switch rows. Controls
// report only what the pilot does (clicked, activated); setting their state
// from the model never calls back.

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <optional>
#include <vector>

#include "app/views/settings/SettingsRows.hpp"
#include "app/models/Theme.hpp"

namespace ferrow {

// An on/off switch: a rounded track, sky blue when on, with a white knob.
class SwitchButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit SwitchButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {32, 18}; }

protected:
    void paintEvent(QPaintEvent*) override;
};

// A row of exclusive segments; none may be chosen (a stored value that no
// segment has).
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    SegmentedControl(const std::vector<QString>& titles, QWidget* parent = nullptr);
    void setSelected(std::optional<int> index);
    [[nodiscard]] std::optional<int> selected() const { return selected_; }
    [[nodiscard]] QPushButton* segment(int index) const { return buttons_.at(index); }

signals:
    // The pilot clicked a segment.
    void segmentClicked(int index);

private:
    std::vector<QPushButton*> buttons_;
    std::optional<int> selected_;
};

// A caption under a control: caption size, secondary colour (or orange for a
// notice), wrapping onto as many lines as it needs.
QLabel* makeCaption(const QString& text, QWidget* parent, bool orange = false);
void setTint(QLabel* label, const ThemeColor& colour);

// A grouped section of a form: an optional header over a white rounded box
// whose rows are divided by thin lines.
class FormSection : public QWidget {
    Q_OBJECT
public:
    explicit FormSection(const QString& header, QWidget* parent = nullptr);
    // Adds a row, after a divider when it is not the first.
    void addRow(QWidget* row);
    // A row of a label on the left and a value on the right.
    QWidget* addLabelled(const QString& label, QWidget* value);

private:
    QFrame* box_;
    QVBoxLayout* rows_;
};

// A switch row over a stored setting.
class PrefToggleRow : public QWidget {
    Q_OBJECT
public:
    PrefToggleRow(PrefToggle row, QWidget* parent = nullptr);
    // The row comes into view: reads its value.
    void appear();
    // Shows `on` without calling the setter (a live row following the model).
    void display(bool on);
    [[nodiscard]] PrefToggle& row() { return row_; }
    [[nodiscard]] SwitchButton* button() const { return button_; }

private:
    PrefToggle row_;
    SwitchButton* button_;
};

// A one-shot switch row.
class ActionToggleRow : public QWidget {
    Q_OBJECT
public:
    ActionToggleRow(ActionToggle row, QWidget* parent = nullptr);
    // Follows the close count of the Settings window and the shown sheet.
    void observe(int settingsGeneration, bool sheetShown);
    [[nodiscard]] const ActionToggle& row() const { return row_; }
    [[nodiscard]] SwitchButton* button() const { return button_; }
    [[nodiscard]] QLabel* caption() const { return caption_; }

private:
    void apply();

    ActionToggle row_;
    SwitchButton* button_;
    QLabel* caption_;
};

// A title with a caption 2 points below on the left and a button on the right.
struct ActionRow {
    QWidget* widget;
    QPushButton* button;
};
ActionRow makeActionRow(const QString& title, const QString& caption, const QString& button, QWidget* parent);

// A flat button drawn as a link in the accent colour.
QPushButton* makeLink(const QString& title, QWidget* parent);

}  // namespace ferrow
