#pragma once
// The card-naming question: a volume name built from the card type, size,
// device code and card number (or a known card's name reused), shown live
// with every problem the name would have. Names are composed and checked
// only by the card-name scheme.

#include <cstdint>
#include <string>
#include <vector>

#include "app/models/Theme.hpp"
#include "cards/NameCardRequest.hpp"

namespace ferrow {

struct NameCardState {
    struct Choice {
        std::string text;
        std::string value;
        bool operator==(const Choice&) const = default;
    };

    explicit NameCardState(NameCardRequest info);

    NameCardRequest info;
    CardNaming::Kind kind;
    std::string size;
    std::string shortcode;
    std::int64_t unit = 0;
    bool unitEdited = false;
    std::string existing;

    static constexpr int maxUnit = 99;
    static constexpr const char* onboardNote =
        "This is the storage built into the aircraft. The size is what the aircraft reports, not a standard card "
        "size. Formatting it in the aircraft resets the name; Ferrow offers it again next time.";
    static constexpr const char* footer =
        "The card number is what you can sticker on the card. The new name is written to the card after the copy "
        "is verified.";

    // The device code of the chosen shortcode; "" for "None".
    [[nodiscard]] std::string code() const;
    // The reused name, else the composed one.
    [[nodiscard]] std::string name() const;
    [[nodiscard]] std::vector<CardNaming::Problem> problems() const;
    [[nodiscard]] std::vector<std::string> problemLines() const;
    [[nodiscard]] bool canRename() const { return problems().empty(); }

    [[nodiscard]] std::string intro() const;
    [[nodiscard]] bool showsOnboardNote() const { return kind == CardNaming::Kind::onboard; }
    [[nodiscard]] bool showsExisting() const { return !info.existingNames.empty(); }
    // The size choices: "" first, the scheme's table, then a size outside it.
    [[nodiscard]] std::vector<std::string> sizes() const;
    // "None" first, then each code as "label  →  CODE".
    [[nodiscard]] std::vector<Choice> codeChoices() const;
    [[nodiscard]] std::string unitLabel() const;
    [[nodiscard]] std::string nameText() const;  // "—" for no name
    [[nodiscard]] std::string counter() const;   // "7/11"
    [[nodiscard]] ThemeColor nameColor() const;

    // A camera chosen before the stepper was used proposes the next free
    // number for its code, counting the mounted volumes too.
    void setShortcode(std::string value);
    // The stepper: 0 to 99; from then on the number is the pilot's.
    void setUnit(std::int64_t value);

    [[nodiscard]] NameCardAnswer renameAnswer() const { return NameCardRename{name()}; }

    // Length in UTF-16 code units, as a volume label is counted.
    [[nodiscard]] static std::size_t utf16Length(const std::string& text);
};

}  // namespace ferrow
