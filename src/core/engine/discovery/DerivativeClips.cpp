/*
 * Looks through folders for clips that seem to be copies or cuts of other clips, and carries out
 * the pilot's answers about them. detect does the looking: it takes one root at a time, groups its
 * video files by three different keys and compares the members of each group. candidates runs it
 * over the staged folders with ffprobe as the source of lengths. askDerivativeClips takes that
 * list, or one found earlier, through question, log entry and unlink, and hands back the matching
 * paths on the card.
 */
#include "engine/discovery/DerivativeClips.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <map>
#include <set>

#include "engine/records/CardSession.hpp"
#include "foundation/ASCII.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/JSONValue.hpp"
#include "foundation/ProcessRunner.hpp"
#include "metadata/DeviceText.hpp"

namespace ferrow::DerivativeClips {

namespace {

// The suffix carries its dot and is lowercased first, so "A.MP4" and "a.Mov" both count as video.
bool isVideo(const WalkedFile& f) {
    const std::string suffix = ASCII::lowercased(f.suffix());
    return suffix == ".mp4" || suffix == ".mov";
}

// Groups in the order of their first member.
template <typename Key>
std::vector<std::vector<const WalkedFile*>> groupBy(const std::vector<const WalkedFile*>& files,
                                                   const std::function<std::optional<Key>(const WalkedFile&)>& key) {
    std::vector<std::vector<const WalkedFile*>> groups;
    // Holds positions in `groups`, not the groups themselves, since the map sorts by key and would
    // lose the order of first appearance.
    std::map<Key, std::size_t> index;
    for (const WalkedFile* f : files) {
        auto k = key(*f);
        // A file without a key joins no group; this keeps clips without a take stamp out of the
        // take groups in detect.
        if (!k) continue;
        // For a key seen before, emplace changes nothing and returns the old position: keys b, a,
        // b give group 0 with the first and third file and group 1 with the second.
        auto [it, fresh] = index.emplace(*k, groups.size());
        if (fresh) groups.emplace_back();
        groups[it->second].push_back(f);
    }
    return groups;
}

}  // namespace

// "DJI_" + 14 digits + "_" + digits + "_D." + "mp4" or "mov", letters in
// either case: read by hand, as it is asked of every clip of a card.
std::optional<std::string> takeStamp(std::string_view fileName) {
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto sameLetters = [](std::string_view text, std::string_view lower) {
        if (text.size() != lower.size()) return false;
        for (std::size_t i = 0; i < text.size(); ++i)
            if ((text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i]) != lower[i])
                return false;
        return true;
    };
    std::string_view rest = fileName;
    if (rest.size() < 4 || !sameLetters(rest.substr(0, 4), "dji_")) return std::nullopt;
    rest.remove_prefix(4);
    // Fourteen digits and the underscore after them; the check also makes the index 14 below
    // valid.
    if (rest.size() < 15) return std::nullopt;
    for (std::size_t i = 0; i < 14; ++i)
        if (!isDigit(rest[i])) return std::nullopt;
    const std::string_view stamp = rest.substr(0, 14);
    if (rest[14] != '_') return std::nullopt;
    rest.remove_prefix(15);
    // The number after the stamp may have any length, but needs at least one digit.
    std::size_t digits = 0;
    while (digits < rest.size() && isDigit(rest[digits])) ++digits;
    if (digits == 0) return std::nullopt;
    rest.remove_prefix(digits);
    // Exactly "_D." and a three-letter kind may remain. "DJI_00000000000001_0007_D.MP4" leaves
    // "_D.MP4", six characters, and passes; "_D_1.MP4" has eight and is refused, so a renamed copy
    // does not count as a DJI name.
    if (rest.size() != 6 || rest[0] != '_' || !sameLetters(rest.substr(1, 2), "d.")) return std::nullopt;
    const std::string_view kind = rest.substr(3);
    if (!sameLetters(kind, "mp4") && !sameLetters(kind, "mov")) return std::nullopt;
    return std::string(stamp);
}

std::vector<DerivativeCandidate> detect(const std::vector<std::string>& roots, const Duration& duration) {
    std::vector<DerivativeCandidate> found;
    std::set<std::string> reported;
    // A path is taken only the first time, so a clip that meets several rules keeps the reason of
    // the earliest one, and overlapping roots do not report it twice.
    auto add = [&](DerivativeCandidate c) {
        if (reported.insert(c.path).second) found.push_back(std::move(c));
    };

    for (const std::string& root : roots) {
        // The groups below hold pointers into this vector, so it must stay unchanged until the
        // root is done. Sorting by path makes the order of the candidates, and with it which ones
        // get asked about, repeatable.
        const std::vector<WalkedFile> files = FileWalk::sortedByPath(FileWalk::regularFiles(root));
        std::vector<const WalkedFile*> videos;
        for (const auto& f : files)
            if (isVideo(f)) videos.push_back(&f);
        // The rules all compare a clip with another one, so a lone video has nothing to be
        // measured against.
        if (videos.size() < 2) continue;

        // Names equal but for letter case, in one folder.
        for (const auto& group : groupBy<std::pair<std::string, std::string>>(videos, [](const WalkedFile& f) {
                 return std::make_pair(f.parentKey(), DeviceText::lowercased(f.name()));
             })) {
            if (group.size() < 2) continue;
            // The clip to keep is the first one with a wholly upper-case suffix, else the first by
            // path. Of "a.mp4" and "A.MP4" the second is the reference and "a.mp4" is reported as
            // matching it.
            const WalkedFile* reference = group.front();
            for (const WalkedFile* f : group) {
                const std::string suffix = f->suffix();
                if (suffix == ".MP4" || suffix == ".MOV") {
                    reference = f;
                    break;
                }
            }
            for (const WalkedFile* f : group)
                if (f != reference) add({f->path(), "case_collision", {{"matches", reference->path()}}});
        }

        // Names that are not DJI names beside DJI-named clips.
        for (const auto& group :
             groupBy<std::string>(videos, [](const WalkedFile& f) { return f.parentKey(); })) {
            // One DJI name is enough to make the other names in the same folder candidates; a
            // folder without one is passed over.
            bool anyDJI = false;
            for (const WalkedFile* f : group) anyDJI = anyDJI || takeStamp(f->name()).has_value();
            if (!anyDJI) continue;
            for (const WalkedFile* f : group)
                if (!takeStamp(f->name())) add({f->path(), "non_dji_filename", {{"folder_has_dji_files", "true"}}});
        }

        // Shorter cuts of one take, anywhere under the root.
        for (const auto& group :
             groupBy<std::string>(videos, [](const WalkedFile& f) { return takeStamp(f.name()); })) {
            if (group.size() < 2) continue;
            std::vector<std::pair<const WalkedFile*, double>> kept;
            for (const WalkedFile* f : group) {
                // A length of 0 means unknown. Such a clip is left out of the comparison, since it
                // would otherwise look like the shortest cut of its take.
                const double length = duration ? duration(f->path()) : 0;
                if (length > 0) kept.emplace_back(f, length);
            }
            if (kept.size() < 2) continue;
            double longest = 0;
            for (const auto& [f, length] : kept) longest = std::max(longest, length);
            // Only clips below nine tenths of the longest are reported: beside a 100 s clip, one
            // of 89 s is a candidate and one of 90 s is not. The longest never falls under its own
            // limit.
            for (const auto& [f, length] : kept)
                if (length < 0.9 * longest)
                    add({f->path(),
                         "shorter_duration",
                         {{"this_duration_s", secondsText(length)}, {"longest_duration_s", secondsText(longest)}}});
        }
    }
    return found;
}

double ffprobeDuration(const std::string& path, const std::optional<std::string>& ffprobe) {
    // Each failure in this function ends in 0, which detect reads as an unknown length and not as
    // a very short clip.
    if (!ffprobe || ffprobe->empty()) return 0;
    // The output options leave the bare number on stdout, without section name or key, so the
    // whole text can be parsed as one value.
    const ProcessResult r = ProcessRunner::run(
        *ffprobe, {"-v", "quiet", "-show_entries", "format=duration", "-of", "csv=p=0", path}, 30);
    if (r.status != 0 || r.timedOut) return 0;
    const std::string text = ASCII::trimmed(r.stdoutText);
    if (text.empty()) return 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The number must use up the whole text, so "N/A" or "12.5 x" gives 0. strtod also accepts
    // "inf" and "nan", which the finite check turns away.
    if (end != text.c_str() + text.size() || !std::isfinite(value)) return 0;
    return value;
}

std::string secondsText(double seconds) { return JSONValue(seconds).dumps(); }

std::vector<DerivativeCandidate> candidates(CardSession& session, const std::vector<FolderPair>& pairs) {
    std::vector<std::string> roots;
    for (const auto& pair : pairs) roots.push_back(pair.local);
    const std::optional<std::string> ffprobe = session.settings().ffprobe;
    // The callback borrows the local `ffprobe`, so it may be called only until this function
    // returns; detect calls it while running and does not keep it.
    return detect(roots, [&](const std::string& path) { return ffprobeDuration(path, ffprobe); });
}

std::vector<std::string> askDerivativeClips(CardSession& session, const AskClip& ask,
                                            const std::vector<FolderPair>& pairs,
                                            const std::optional<std::vector<DerivativeCandidate>>& known) {
    // The local variable hides the function of the same name, which is why the call is qualified.
    // A known list, even an empty one, is used without searching again.
    const std::vector<DerivativeCandidate> candidates = known ? *known : DerivativeClips::candidates(session, pairs);

    std::vector<std::string> cardFiles;
    // Candidates past the limit are neither asked about, logged nor removed: of 12, the last 7
    // stay as they are.
    const std::size_t asked = std::min<std::size_t>(candidates.size(), maxQuestions);
    for (std::size_t i = 0; i < asked; ++i) {
        const DerivativeCandidate& candidate = candidates[i];
        const std::string card = session.card();
        // Without an `ask` function the answer is no, so nothing is removed.
        const bool remove = ask && ask(card, candidate, questionTimeout);
        const std::string name = std::filesystem::path(candidate.path).filename().string();
        // Logged before the removal, so the entry records the answer and not whether the unlink
        // worked. A refusal and an unanswered question get the same decision text.
        session.jlog("derivative_clip_detected", {{"card", card},
                                                  {"path", name},
                                                  {"reason", candidate.reason},
                                                  {"decision", remove ? "delete" : "catalog_normally_timeout"}});
        if (!remove) continue;
        for (const auto& pair : pairs) {
            // The slash keeps the folder "/s/DCIM" from matching "/s/DCIM2/a.mp4". With src
            // "/m/DCIM", the staged "/s/DCIM/100/a.mp4" becomes "/m/DCIM/100/a.mp4"; the first
            // pair that matches decides.
            const std::string prefix = pair.local + "/";
            if (candidate.path.starts_with(prefix)) {
                cardFiles.push_back(pair.src + "/" + candidate.path.substr(prefix.size()));
                break;
            }
        }
        if (::unlink(candidate.path.c_str()) == 0) {
            session.log("✓ Excluded derivative clip from upload: " + name, "ok");
        } else {
            // Copied at once, because building the message below may change errno.
            const int error = errno;
            session.log("Warning: could not remove staged derivative clip " + name + ": " + std::strerror(error),
                        "info");
        }
    }
    return cardFiles;
}

}  // namespace ferrow::DerivativeClips
