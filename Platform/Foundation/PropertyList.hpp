#pragma once
// Property-list values: dictionaries with string keys, arrays, integers, reals, booleans,
// strings and data, nested to any depth. An audio unit's full state is one; so are other
// documents the platform hands around as dictionaries.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace platform {

class PropertyList {
public:
    using Dictionary = std::map<std::string, PropertyList>;
    using Array = std::vector<PropertyList>;
    using Data = std::vector<std::uint8_t>;

    enum class Kind : std::uint8_t { Dictionary, Array, Integer, Real, Boolean, String, Data };

    /// An empty dictionary.
    PropertyList() : value_(Dictionary{}) {}
    PropertyList(Dictionary value) : value_(std::move(value)) {}
    PropertyList(Array value) : value_(std::move(value)) {}
    PropertyList(Data value) : value_(std::move(value)) {}
    PropertyList(std::string value) : value_(std::move(value)) {}
    PropertyList(const char* value) : value_(std::string(value)) {}
    PropertyList(bool value) : value_(value) {}
    PropertyList(double value) : value_(value) {}
    PropertyList(float value) : value_(static_cast<double>(value)) {}
    template <typename I>
        requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
    PropertyList(I value) : value_(static_cast<std::int64_t>(value)) {}

    Kind kind() const { return static_cast<Kind>(value_.index()); }

    /// The value when it is of that kind, else null (or nothing).
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&value_); }
    Dictionary* dictionary() { return std::get_if<Dictionary>(&value_); }
    const Array* array() const { return std::get_if<Array>(&value_); }
    Array* array() { return std::get_if<Array>(&value_); }
    const std::string* string() const { return std::get_if<std::string>(&value_); }
    const Data* data() const { return std::get_if<Data>(&value_); }
    std::optional<std::int64_t> integer() const;
    std::optional<double> real() const;
    std::optional<bool> boolean() const;
    /// An integer or a real, as a double.
    std::optional<double> number() const;

    /// The dictionary's value for the key; null when this is no dictionary or has no such key.
    const PropertyList* find(const std::string& key) const;

    friend bool operator==(const PropertyList&, const PropertyList&) = default;

private:
    // Alternatives in the order of Kind.
    std::variant<Dictionary, Array, std::int64_t, double, bool, std::string, Data> value_;
};

} // namespace platform
