#pragma once
// zsh, for checking that registry files parse and source as zsh scripts.

#include <map>
#include <string>

namespace ferrow::test {

inline const std::string kZsh = "/usr/bin/zsh";

// `zsh -n file`: true when zsh accepts the file's syntax.
bool zshAccepts(const std::string& file, std::string* errors = nullptr);

// Sources the file in a clean zsh (no start-up files) and returns every
// member of the associative array `arrayName` as zsh sees it.
std::map<std::string, std::string> zshArray(const std::string& file, const std::string& arrayName);

}  // namespace ferrow::test
