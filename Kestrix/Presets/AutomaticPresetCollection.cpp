/*
 * Turns a named list of presets with a position into JSON text and back, and sorts presets by name
 * without regard to case. Each preset is written and read by its own codec, as a JSON text inside
 * the collection's. Decoding checks all three keys before it builds a collection, and throws
 * otherwise.
 */
#include "Kestrix/Presets/AutomaticPresetCollection.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <numeric>

#include "Kestrix/Presets/UnicodeCase.hpp"
#include "Platform/Foundation/Error.hpp"

namespace {

// The detail, in most cases the key at fault, goes into the failure reason; the description stays
// the same.
[[noreturn]] void automaticCollectionDecodingFailed(std::string detail) {
    throw platform::Error("NSCocoaErrorDomain", 4864,
                          {{platform::kLocalizedDescriptionKey,
                            std::string("The data couldn\u2019t be read because it isn\u2019t in the correct format.")},
                           {platform::kLocalizedFailureReasonErrorKey, detail}});
}

} // namespace

std::string AutomaticPresetCollection::encode() const {
    // With the replace handler, invalid UTF-8 in the name becomes U+FFFD where dump would
    // otherwise throw.
    std::string text = "{\"name\":" + nlohmann::json(name_).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                       ",\"presets\":[";
    for (std::size_t i = 0; i < presets_.size(); ++i) {
        if (i > 0) text += ',';
        text += presets_[i].encode();
    }
    text += "],\"position\":" + std::to_string(position_) + "}";
    return text;
}

AutomaticPresetCollection AutomaticPresetCollection::decode(std::string_view json) {
    // Without exceptions, a syntax error yields a discarded value, which fails the object test
    // below.
    const nlohmann::json object = nlohmann::json::parse(json, nullptr, false);
    if (!object.is_object()) automaticCollectionDecodingFailed("not a JSON object");
    const auto name = object.find("name");
    if (name == object.end() || !name->is_string()) automaticCollectionDecodingFailed("\"name\"");
    const auto position = object.find("position");
    // A real such as 2.0 is refused, and so is an unsigned value above INT64_MAX, which the
    // conversion to std::int64_t could not keep.
    if (position == object.end() || !position->is_number_integer() ||
        (position->is_number_unsigned() && position->get<std::uint64_t>() > INT64_MAX)) {
        automaticCollectionDecodingFailed("\"position\"");
    }
    const auto presets = object.find("presets");
    if (presets == object.end() || !presets->is_array()) automaticCollectionDecodingFailed("\"presets\"");
    std::vector<InstrumentPreset> decoded;
    decoded.reserve(presets->size());
    // The element is written out again because the preset's decoder takes text; an error it throws
    // ends the whole decoding.
    for (const nlohmann::json& preset : *presets) decoded.push_back(InstrumentPreset::decode(preset.dump()));
    return AutomaticPresetCollection(name->get<std::string>(), std::move(decoded), position->get<std::int64_t>());
}

namespace kx {

void sortByName(std::vector<InstrumentPreset>& presets) {
    // Each name is lower-cased once; the order is sorted, then the presets are moved into it.
    std::vector<std::string> keys;
    keys.reserve(presets.size());
    for (const InstrumentPreset& preset : presets) keys.push_back(unicodeLowercased(preset.name));
    // Sorting indices leaves presets and keys in step: "b", "A", "a" give the order 1, 2, 0, and
    // the stable sort keeps "A" before "a".
    std::vector<std::size_t> order(presets.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // UTF-8 bytes compare in code-point order.
    std::stable_sort(order.begin(), order.end(), [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<InstrumentPreset> sorted;
    sorted.reserve(presets.size());
    for (const std::size_t i : order) sorted.push_back(std::move(presets[i]));
    presets = std::move(sorted);
}

} // namespace kx
