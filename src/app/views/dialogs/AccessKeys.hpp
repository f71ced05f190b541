#pragma once
// The access keys of a question's or a sheet's buttons, as the menus have
// them: Alt and the underlined letter presses the button. Each button takes
// the first letter of its text that no button before it took (letters
// compare without case); a text that already names its key keeps it, and
// its letter counts as taken. Texts are as a button shows them: "&&" is a
// literal "&", "&x" makes x the key. A text with no free letter gets none.
// The letters in `reserved` (lower case: the window's menu bar's) are
// never given.

#include <string>
#include <vector>

namespace ferrow::AccessKeys {

std::vector<std::string> given(const std::vector<std::string>& texts, const std::string& reserved = {});

}  // namespace ferrow::AccessKeys
