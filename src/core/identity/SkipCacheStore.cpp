#include "identity/SkipCacheStore.hpp"

#include <system_error>

namespace ferrow {

JSONObject SkipCacheStore::fresh() {
    return JSONObject{{"version", JSONValue(1)}, {"skipped", JSONValue(JSONObject{})}};
}

bool SkipCacheStore::recordSkipped(std::string_view serial, std::string_view reason,
                                   std::string_view model, std::string_view card) const {
    return recordSkipped(serial, reason, model, card, clock.localISO());
}

bool SkipCacheStore::recordSkipped(std::string_view serial, std::string_view reason, std::string_view model,
                                   std::string_view card, std::string_view when) const {
    return store.update([&](JSONObject& object) {
        const JSONValue* skipped = object.get("skipped");
        if (!skipped || !skipped->isObject()) object = fresh();
        JSONObject entry{{"when", JSONValue(when)},
                         {"reason", JSONValue(reason)},
                         {"model", JSONValue(model)},
                         {"card", JSONValue(card)}};
        object.get("skipped")->objectValue()->set(serial, JSONValue(std::move(entry)));
    }).ok();
}

JSONObject SkipCacheStore::load() const {
    JSONObject object = store.load();
    const JSONValue* skipped = object.get("skipped");
    if (skipped && skipped->isObject()) return object;
    return fresh();
}

void SkipCacheStore::clear() const {
    std::error_code ec;
    std::filesystem::remove(store.path(), ec);
}

}  // namespace ferrow
