#pragma once
// A menu item's title as the pilot reads it: the access-key marker ("&")
// taken out, an "&&" left as one "&".

#include <QAction>
#include <QString>

#include <string>

namespace ferrow::test {

inline std::string menuText(const QAction* action) {
    QString text = action->text();
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i] == '&') text.remove(i, 1);
    return text.toStdString();
}

}  // namespace ferrow::test
