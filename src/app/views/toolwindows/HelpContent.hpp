#pragma once
// The built-in help: a fixed list of topics, looked up by id and searched.
// Other parts open the Help window on a topic by its id, so the ids are
// shared vocabulary ("welcome", "how", "dates", "avata2-settings", the
// "clock-" ids). The bodies use a light mark-up that the Help window renders
// line by line (HelpState.hpp): one paragraph per line, "- " for a bullet,
// "12. " for a numbered step, **bold**, *italic* and `code` within a line.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow {

struct HelpTopic {
    std::string id;
    std::string title;
    std::string body;
    bool operator==(const HelpTopic&) const = default;
};

namespace HelpContent {

// The topics in the order the Help window lists them.
[[nodiscard]] const std::vector<HelpTopic>& topics();

// The topic with exactly this id (case matters, nothing is trimmed).
[[nodiscard]] std::optional<HelpTopic> topic(std::string_view id);

// The topics whose title, or else body, contains the text, in list order.
// The text is trimmed of spaces and tabs and lower-cased; an empty text
// gives every topic. The body is matched as written, mark-up included.
[[nodiscard]] std::vector<HelpTopic> search(std::string_view text);

}  // namespace HelpContent

}  // namespace ferrow
