/*
 * Trims, splits and normalises paths purely as text, without looking at the file system.
 */
#include "foundation/PathText.hpp"

namespace ferrow::PathText {

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // For "/" the slash is at 0 and the rest is empty; without a slash the whole text is the
    // component.
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string standardized(const std::filesystem::path& path) {
    // Normalising keeps a final slash ("a/b/" stays so), hence the trim afterwards.
    return withoutTrailingSlash(path.lexically_normal().string());
}

std::string visibleLineBreaks(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out.push_back(c);
    }
    return out;
}

}  // namespace ferrow::PathText
