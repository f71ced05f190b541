/*
 * Turns rclone's JSON schema of its back-ends into short lists of fields to fill in. load runs the
 * binary and hands its standard output to parse; parse picks the supported back-ends and passes
 * their options to fieldOf, which drops advanced and hidden ones and fills the rest with the help
 * of defaultOf and firstLine. Entries of an unexpected shape are skipped one by one, so a
 * malformed option does not cost its back-end. A failed run, or text that is not a JSON array,
 * gives an empty list.
 */
#include "destinations/RcloneProviders.hpp"

#include <algorithm>
#include <map>

#include "destinations/RcloneRunner.hpp"
#include "foundation/JSONValue.hpp"
#include "foundation/ProcessRunner.hpp"

namespace ferrow::RcloneProviders {

namespace {

constexpr double kListingTimeout = 20;

template <std::size_t N>
bool among(const std::string_view (&names)[N], std::string_view name) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

bool isTrue(const JSONObject& o, std::string_view key) { return o.getBool(key).value_or(false); }

// "DefaultStr" when rclone gives it; else the text of "Default".
std::string defaultOf(const JSONObject& option) {
    std::string text;
    if (auto s = option.getString("DefaultStr")) {
        text = *s;
    } else if (const JSONValue* d = option.get("Default")) {
        if (const auto* s = d->stringValue()) {
            text = *s;
        } else if (auto b = d->boolValue()) {
            text = *b ? "true" : "false";
        } else if (!d->isNull()) {
            text = d->dumps();
        }
    }
    // An empty list or a nil value is no default; cleared, it reads like an option that has none.
    if (text == "[]" || text == "<nil>") text.clear();
    return text;
}

std::optional<RemoteField> fieldOf(const JSONValue& entry) {
    const JSONObject* option = entry.objectValue();
    if (!option || option->empty()) return std::nullopt;
    auto name = option->getString("Name");
    // Hiding comes before the secret test below, so "key_pem", which stands in both lists, yields
    // no field.
    if (!name || isTrue(*option, "Advanced") || among(hiddenNames, *name)) return std::nullopt;

    RemoteField field;
    field.name = *name;
    field.obscure = isTrue(*option, "IsPassword");
    if (const JSONValue* examples = option->get("Examples")) {
        if (const auto* list = examples->arrayValue()) {
            for (const auto& example : *list) {
                if (const auto* o = example.objectValue()) {
                    if (auto value = o->getString("Value")) field.examples.push_back(*value);
                }
            }
        }
    }
    field.defaultValue = defaultOf(*option);
    // A missing "Type" compares unequal to the wrapped "bool", so such an option counts as text.
    field.isBool = option->getString("Type") == std::optional<std::string>("bool");
    if (auto help = option->getString("Help")) field.help = firstLine(*help);
    field.required = isTrue(*option, "Required");
    // A secret need not be obscured: "key" is marked secret by its name alone, while obscure
    // follows only rclone's "IsPassword".
    field.secret = field.obscure || among(secretNames, field.name);
    return field;
}

}  // namespace

std::string firstLine(std::string_view help) {
    const auto lines = RcloneRunner::splitAtLineBreaks(help);
    // No lines come back when the help is empty or holds only line breaks; the help itself is then
    // taken as it stands.
    std::string line(lines.empty() ? help : lines.front());
    if (!line.empty() && line.back() == '.') line.pop_back();
    return line;
}

std::vector<RemoteProvider> parse(std::string_view json) {
    const auto value = JSONValue::parse(json);
    // The array belongs to value, which must stay alive while backends is read.
    const JSONArray* backends = value ? value->arrayValue() : nullptr;
    if (!backends) return {};

    std::map<std::string, RemoteProvider, std::less<>> byName;
    for (const auto& entry : *backends) {
        const JSONObject* backend = entry.objectValue();
        if (!backend || backend->empty()) continue;
        auto name = backend->getString("Name");
        if (!name || !among(supported, *name) || byName.contains(*name)) continue;

        RemoteProvider provider;
        provider.name = *name;
        provider.title = backend->getString("Description").value_or(*name);
        if (const JSONValue* options = backend->get("Options")) {
            if (const auto* list = options->arrayValue()) {
                for (const auto& option : *list) {
                    if (auto field = fieldOf(option)) provider.fields.push_back(std::move(*field));
                }
            }
        }
        byName.emplace(*name, std::move(provider));
    }

    // The map is sorted by name ("azureblob" first), so the result is rebuilt in the order of
    // supported ("b2" first); a back-end rclone did not list is left out.
    std::vector<RemoteProvider> providers;
    for (std::string_view name : supported) {
        if (auto it = byName.find(name); it != byName.end()) providers.push_back(std::move(it->second));
    }
    return providers;
}

std::vector<RemoteProvider> load(const std::string& binary) {
    RcloneTarget bare;
    bare.binary = binary;
    ProcessOptions options;
    // The environment also turns off rclone's password prompt, so the run cannot sit waiting for
    // an answer.
    options.environment = RcloneRunner::environment(bare);
    const ProcessResult result = ProcessRunner::run(binary, {"config", "providers"}, kListingTimeout, options);
    if (!result.ok()) return {};
    return parse(result.stdoutText);
}

}  // namespace ferrow::RcloneProviders
