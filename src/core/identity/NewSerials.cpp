#include "identity/NewSerials.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/JSONFileStore.hpp"

namespace ferrow::NewSerials {

void noteSeen(std::string_view serial, const JSONFileStore& prefs) {
    if (serial.empty()) return;
    prefs.update([&](JSONObject& object) {
        std::vector<std::string> seen;
        if (const JSONValue* value = object.get("seen_serials")) {
            if (const JSONArray* array = value->arrayValue()) {
                for (const JSONValue& element : *array) {
                    if (const std::string* text = element.stringValue()) seen.push_back(*text);
                }
            }
        }
        if (std::find(seen.begin(), seen.end(), serial) != seen.end()) return;
        seen.emplace_back(serial);
        if (seen.size() > seenLimit) seen.erase(seen.begin(), seen.end() - static_cast<std::ptrdiff_t>(seenLimit));
        JSONArray array;
        for (std::string& s : seen) array.emplace_back(std::move(s));
        object.set("seen_serials", JSONValue(std::move(array)));
    });
}

}  // namespace ferrow::NewSerials
