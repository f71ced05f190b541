/*
 * Turns the Help window's selection and search text into what is to be drawn. helpViewState is the
 * way in: it filters the topics, finds the highlighted row, picks the page and passes its body to
 * helpBlocks, which cuts it into lines, takes off bullet and number markers and gives the
 * remaining text to helpInline. From there parse walks the line, calls closing to find the partner
 * of a delimiter, recurses into emphasised text and collects styled runs through emit. The view is
 * built anew from the state on each call and the parsers keep nothing between calls.
 */
#include "app/views/toolwindows/HelpState.hpp"

#include <unicode/uchar.h>

#include "foundation/ASCII.hpp"
#include "foundation/UTF8.hpp"

namespace ferrow {

void HelpState::open(const std::optional<std::string>& topicID) {
    // Returning before the query is cleared matters: opening without an id leaves both the
    // selection and a search in progress as they were.
    if (!topicID) return;
    selected = *topicID;
    query.clear();
}

void HelpState::choose(const std::optional<std::string>& topicID) {
    // The query is left alone, unlike in open, so the filtered list stays in place while the user
    // clicks through it.
    if (topicID) selected = *topicID;
}

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// The emphasis in force at one nesting level of parse. It is passed by value, so what an inner
// level switches on ends with that level.
struct Style {
    bool bold = false;
    bool italic = false;
};

// Appends text to the runs, joining it to the last run when the style is the same. Neighbouring
// runs therefore always differ in style, and no run is empty. For example "`a``b`" gives one mono
// run "ab", not two.
void emit(std::vector<HelpRun>& runs, std::string_view text, Style style, bool mono) {
    if (text.empty()) return;
    if (!runs.empty()) {
        auto& last = runs.back();
        if (last.bold == style.bold && last.italic == style.italic && last.mono == mono) {
            last.text += text;
            return;
        }
    }
    runs.push_back({std::string(text), style.bold, style.italic, mono});
}

// The closing delimiter of an emphasis opened before `from`: the delimiter
// must follow a non-blank character. For a single "*", a "**" is no close.
std::size_t closing(std::string_view text, std::size_t from, std::string_view delimiter) {
    // The scan reads text[j - 1], so from must be at least 1. parse passes the position after the
    // first emphasised character, which also guarantees that the content is not empty.
    for (std::size_t j = from; j + delimiter.size() <= text.size(); ++j) {
        if (text[j] == '`') {  // a code span hides its content
            const auto end = text.find('`', j + 1);
            if (end != std::string_view::npos) {
                // Moves to the closing backtick, and the loop's own step then passes it. In "*a
                // `*` b*" the asterisk inside the code is skipped and the last one closes. A
                // backtick without a partner hides nothing.
                j = end;
                continue;
            }
        }
        if (text.substr(j, delimiter.size()) != delimiter || blank(text[j - 1])) continue;
        // Taking the last two leaves the first asterisk inside the content, where it can close a
        // nested italic. In "**a *b***" the asterisks at 6, 7 and 8 follow the b: position 6 is
        // passed over and 7 is returned, so the content is "a *b*".
        if (delimiter.size() == 2 && j + 2 < text.size() && text[j + 2] == '*') continue;  // "***": the last two close
        if (delimiter.size() == 1) {
            if (j + 1 < text.size() && text[j + 1] == '*') {
                // Together with the loop's step this passes both asterisks of a "**", so a nested
                // bold delimiter does not end the italic around it.
                ++j;
                continue;
            }
            // Catches the second asterisk of a pair whose first was turned down earlier for
            // following a blank. In "*a **b** c*" position 3 fails the blank test and position 4
            // fails here; the pair at 6 is skipped as a whole, and the asterisk at 10 closes.
            if (text[j - 1] == '*') continue;
        }
        return j;
    }
    return std::string_view::npos;
}

// Scans the text once from left to right. Everything from plainFrom up to i is plain text not yet
// emitted; it is flushed just before a recognised span and once more at the end, which keeps the
// runs in text order. Emphasis recurses on the text between its delimiters, which is always
// shorter than the text given, so the recursion ends.
void parse(std::vector<HelpRun>& runs, std::string_view text, Style style) {
    std::size_t plainFrom = 0;
    std::size_t i = 0;
    auto flush = [&](std::size_t upTo) {
        emit(runs, text.substr(plainFrom, upTo - plainFrom), style, false);
    };
    while (i < text.size()) {
        const char c = text[i];
        if (c == '`') {
            const auto end = text.find('`', i + 1);
            // An empty pair of backticks is not a code span. In "``a`" the first backtick stays as
            // text, and the second opens the span that holds "a".
            if (end != std::string_view::npos && end > i + 1) {
                flush(i);
                // The content goes straight to emit without being parsed, so asterisks in code
                // show as written. The surrounding bold or italic still applies to it.
                emit(runs, text.substr(i + 1, end - i - 1), style, true);
                i = plainFrom = end + 1;
                continue;
            }
        } else if (c == '*') {
            // Two asterisks are read as bold before a single one is considered. "***a***"
            // therefore opens as bold with the content "*a*", and the recursion adds the italic.
            const bool doubled = i + 1 < text.size() && text[i + 1] == '*';
            const std::string_view delimiter = doubled ? "**" : "*";
            const std::size_t open = i + delimiter.size();
            // An opening delimiter must touch the text after it, so the asterisk in "2 * 3" stays
            // a plain character, as does one at the very end.
            if (open < text.size() && !blank(text[open])) {
                const auto end = closing(text, open + 1, delimiter);
                if (end != std::string_view::npos) {
                    flush(i);
                    Style inner = style;
                    (doubled ? inner.bold : inner.italic) = true;
                    // The content is parsed with the outer style plus the new one, so nested
                    // emphasis adds up: bold inside italic gives a run with both.
                    parse(runs, text.substr(open, end - open), inner);
                    i = plainFrom = end + delimiter.size();
                    continue;
                }
            }
            // No partner was found. The delimiter is stepped over as a whole but plainFrom stays
            // put, so it shows as text. Passing both asterisks of a "**" at once also keeps the
            // second from being tried as the start of an italic.
            i += delimiter.size();
            continue;
        }
        ++i;
    }
    // Emits what follows the last span. If the line ends with a span the rest is empty and emit
    // drops it.
    flush(text.size());
}

std::string trimBlanks(std::string_view text) { return ASCII::trimmedBlanks(text); }

// Every character is a number in Unicode's sense (a digit of any script, a
// Roman numeral, a vulgar fraction…).
bool numeric(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const auto step = utf8::decode(p, end);
        if (!step.valid) return false;
        const auto type = u_charType(static_cast<UChar32>(step.cp));
        if (type != U_DECIMAL_DIGIT_NUMBER && type != U_LETTER_NUMBER && type != U_OTHER_NUMBER) return false;
        p += step.len;
    }
    return true;
}

}  // namespace

std::vector<HelpRun> helpInline(std::string_view line) {
    std::vector<HelpRun> runs;
    parse(runs, line, {});
    return runs;
}

std::vector<HelpBlock> helpBlocks(std::string_view body) {
    std::vector<HelpBlock> blocks;
    std::size_t start = 0;
    // After the last line start becomes size + 1, which ends the loop. An empty body, or one that
    // ends in a line break, gives one more empty line, and that is skipped below.
    while (start <= body.size()) {
        auto end = body.find('\n', start);
        if (end == std::string_view::npos) end = body.size();
        const std::string line = trimBlanks(body.substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;

        HelpBlock block;
        // Only the first full stop can end a number. "3.5 mm" stays a paragraph because a 5
        // follows the stop, and "Step 1. Go" does because "Step 1" is not all digits.
        const auto stop = line.find('.');
        bool numbered = false;
        // Tested first, so "- 1. Go" is a bullet with the text "1. Go". The line is already
        // trimmed, which means a lone "- " has become "-" and shows as a paragraph.
        if (line.rfind("- ", 0) == 0) {
            block.kind = HelpBlock::Kind::bullet;
            block.marker = "•";
            block.text = line.substr(2);
        } else if (stop != std::string::npos && stop > 0 && stop + 1 < line.size() && line[stop + 1] == ' ') {
            numbered = numeric(std::string_view(line).substr(0, stop));
        }
        if (numbered) {
            block.kind = HelpBlock::Kind::numbered;
            // The marker keeps its full stop: "12. Eject" gives the marker "12." and the text
            // "Eject". The number is taken as written, neither counted nor checked for order.
            block.marker = line.substr(0, stop + 1);
            block.text = trimBlanks(std::string_view(line).substr(stop + 1));
        } else if (block.kind == HelpBlock::Kind::paragraph) {
            block.text = line;
        }
        block.runs = helpInline(block.text);
        blocks.push_back(std::move(block));
    }
    return blocks;
}

HelpViewState helpViewState(const HelpState& state) {
    HelpViewState view;
    // The search decides which rows are listed, while the page is looked up among all topics
    // further down. A selected topic that the search hides thus stays on the page, with no row
    // highlighted.
    const auto listed = HelpContent::search(state.query);
    for (std::size_t i = 0; i < listed.size(); ++i) {
        view.rows.push_back({listed[i].id, listed[i].title});
        if (listed[i].id == state.selected) view.highlighted = i;
    }
    view.page = HelpContent::topic(state.selected);
    // Reached when the selected id names no topic: the first listed row supplies the page, but
    // nothing is highlighted and the selection in the state is not changed. If the search also
    // leaves no rows, there is no page and no blocks.
    if (!view.page && !listed.empty()) view.page = listed.front();
    if (view.page) view.blocks = helpBlocks(view.page->body);
    return view;
}

}  // namespace ferrow
