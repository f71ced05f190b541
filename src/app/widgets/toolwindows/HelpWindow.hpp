#pragma once
// The Help window: the searchable topic list on the left, the chosen topic's
// page on the right, over the application's one HelpState. The window only
// applies helpViewState(); the page is built through the text document's
// cursor, run by run, so a topic's text is never read as HTML or Markdown.

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "app/views/toolwindows/HelpState.hpp"

class QLineEdit;
class QListWidget;
class QTextDocument;
class QTextEdit;

namespace ferrow {

class HelpWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 780;
    static constexpr int height = 540;

    explicit HelpWindow(HelpState& state, QWidget* parent = nullptr);

    // An opening from the menu or another part: with an id, shows that topic
    // with the search cleared (also while the window is on screen); then the
    // window comes to the front.
    void openOn(const std::optional<std::string>& topicID);

    // Shows the state again (after the state was changed from outside).
    void refresh();

    // The page of a topic: its title, then one block per row.
    static void renderPage(QTextDocument& document, const std::optional<HelpTopic>& page,
                           const std::vector<HelpBlock>& blocks);

    QLineEdit* searchField() const { return search_; }
    QListWidget* topicList() const { return list_; }
    QTextEdit* page() const { return page_; }

private:
    void fillList(const HelpViewState& view);

    HelpState& state_;
    QLineEdit* search_;
    QListWidget* list_;
    QTextEdit* page_;
};

}  // namespace ferrow
