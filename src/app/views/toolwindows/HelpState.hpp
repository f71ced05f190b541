#pragma once
// The Help window's one state (the topic shown and the search text) and
// what the window shows for it: the topic list, the highlighted row, the
// page and its rows. A body is turned into rows line by line, and each line
// into styled runs by a small parser of its own: the text is never handed
// to an HTML or Markdown renderer, so whatever a body holds shows as text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/views/toolwindows/HelpContent.hpp"

namespace ferrow {

struct HelpState {
    std::string selected = "welcome";
    std::string query;

    // An opening of the window on a topic: shows it with the search cleared.
    // Without an id, the window shows what it showed last.
    void open(const std::optional<std::string>& topicID);
    // A choice in the list; a choice of nothing keeps the topic shown.
    void choose(const std::optional<std::string>& topicID);
};

// A piece of a line with its style.
struct HelpRun {
    std::string text;
    bool bold = false;
    bool italic = false;
    bool mono = false;
    bool operator==(const HelpRun&) const = default;
};

struct HelpBlock {
    enum class Kind { paragraph, bullet, numbered };
    Kind kind = Kind::paragraph;
    std::string marker;  // "•" for a bullet, "12." for a numbered step, else empty
    std::string text;    // the line's text after the marker, as written
    std::vector<HelpRun> runs;
    bool operator==(const HelpBlock&) const = default;
};

// **bold**, *italic* and `code` within one line; delimiters without their
// partner show as written.
[[nodiscard]] std::vector<HelpRun> helpInline(std::string_view line);

// The rows of a topic body: one per non-blank line.
[[nodiscard]] std::vector<HelpBlock> helpBlocks(std::string_view body);

struct HelpViewState {
    struct Row {
        std::string id;
        std::string title;
        bool operator==(const Row&) const = default;
    };
    std::vector<Row> rows;               // the topics the search leaves
    std::optional<std::size_t> highlighted;  // the row of the selected topic, if listed
    std::optional<HelpTopic> page;       // none: the page is empty
    std::vector<HelpBlock> blocks;       // the page's rows under its title
};

[[nodiscard]] HelpViewState helpViewState(const HelpState& state);

}  // namespace ferrow
