#pragma once
// A card-health record drawn as the card itself: what the faceplate painter
// draws, computed without a display. The outline follows the card's kind,
// the tint its maker or kind, and the printed texts its facts. Every size is
// a fraction of the drawing width W.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/models/Theme.hpp"
#include "app/views/toolwindows/CardShapes.hpp"
#include "cards/health/CardHealth.hpp"
#include "cards/health/CardRecord.hpp"

namespace ferrow {

struct CardFaceplate {
    CardRecord card;
    CardHealthLevel health = CardHealthLevel::unknown;
    double width = 170;

    static constexpr ThemeColor gold{0.88, 0.72, 0.28};
    static constexpr ThemeColor body{0.13, 0.13, 0.13};
    static constexpr double strokeWidth = 1.75;

    // The kind every rule uses: "unknown" counts as "sd".
    std::string effectiveKind() const;
    // SD and CFexpress cards stand upright; every other kind lies on its side.
    bool portrait() const;
    // The card's own width and height (cw × ch), and the room it takes (W × 0.92 W).
    double cardWidth() const;
    double cardHeight() const;
    double frameHeight() const { return 0.92 * width; }
    CardOutline outline() const;
    CardContacts contacts() const;
    // The hardware identity was read ("cid:" or "nvme:").
    bool identified() const;
    // The maker the hardware reports; empty for a card known by its name.
    std::string detectedMaker() const;
    // A card known only from its volume name has a dashed outline.
    bool dashed() const;

    ThemeColor tint() const;
    std::string brand() const;
    std::string capacityText() const;
    std::vector<std::string> detailLines() const;
    // What the block of card standards prints: the note for a card read
    // without its facts, or the lines of its standards and classes
    // (the first 3 upright, all of them on its side).
    struct DetailBlock {
        std::optional<std::string> note;
        std::vector<std::string> lines;
        bool operator==(const DetailBlock&) const = default;
    };
    DetailBlock detailBlock() const;
    // "3 days ago" or "not ingested", then "4 sessions".
    std::vector<std::string> timeLines(std::chrono::system_clock::time_point now) const;
    // "≈87 MB/s read", when an average is known.
    std::optional<std::string> readSpeedText() const;
    // The label, or "(no name)".
    std::string nameLabel() const;
    std::string accessibilityLabel() const;
    ThemeColor healthColour() const;
    static ThemeColor healthColour(CardHealthLevel level);

    // The text sizes, in points.
    double brandSize() const { return 0.075 * cardWidth(); }
    double productSize() const { return 0.06 * cardWidth(); }
    double capacitySize() const { return (portrait() ? 0.17 : 0.135) * cardWidth(); }
    double speedSize() const { return 0.058 * cardWidth() + 1; }
    double labelSize() const { return 0.072 * cardWidth(); }
    double timeSize() const { return 0.048 * cardWidth(); }
    double detailSize() const { return 0.058 * cardWidth(); }
    double noteSize() const { return 0.052 * cardWidth(); }
    double iconSize() const { return 0.13 * cardWidth(); }

    // The insets of the text column around the card (left, top, right, bottom).
    struct Insets {
        double left = 0, top = 0, right = 0, bottom = 0;
        bool operator==(const Insets&) const = default;
    };
    Insets insets() const;
};

}  // namespace ferrow
