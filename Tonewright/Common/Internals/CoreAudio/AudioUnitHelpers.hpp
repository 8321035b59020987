#pragma once
// Typed, throwing forms of the older property interface on an audio unit (global scope,
// element 0), a listener record that adapts a callable to the property-listener function, and a
// status check. A non-zero status becomes platform::Error::osStatus(status), thrown.

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/AudioUnit/Properties.hpp"
#include "Platform/Foundation/Error.hpp"

namespace platform {
class AudioUnit;
} // namespace platform

namespace tw {

/// Throws the status's OS-status error when it is not 0.
void check(std::int32_t status);

/// A property listener: `listenerFunction` and `callbackBox` are handed to the unit as its
/// function and user data. The function calls the callback with the unit and the property; the
/// scope and element are not passed on. Copies share the box; keep one while it is registered.
struct AudioUnitPropertyListener {
    using Callback = std::function<void(platform::AudioUnit* unit, platform::AudioUnitPropertyID property)>;

    explicit AudioUnitPropertyListener(Callback callback);

    platform::AudioUnitPropertyListenerProc listenerFunction = nullptr;
    void* callbackBox = nullptr;

private:
    std::shared_ptr<Callback> box_;
};

/// The property's data size and whether it can be set.
std::pair<std::uint32_t, bool> getPropertyInfo(platform::AudioUnit& unit, platform::AudioUnitPropertyID propertyID);

namespace audetail {
void getPropertyBytes(platform::AudioUnit& unit, platform::AudioUnitPropertyID propertyID, void* data,
                      std::uint32_t dataSize);
void setPropertyBytes(platform::AudioUnit& unit, platform::AudioUnitPropertyID propertyID, const void* data,
                      std::uint32_t dataSize);
} // namespace audetail

/// The value, read into a buffer of at least `dataSize` bytes.
template <typename T>
    requires std::is_trivially_copyable_v<T> && std::is_default_constructible_v<T>
T getProperty(platform::AudioUnit& unit, platform::AudioUnitPropertyID propertyID, std::uint32_t dataSize) {
    std::vector<unsigned char> buffer(std::max<std::size_t>(dataSize, sizeof(T)));
    audetail::getPropertyBytes(unit, propertyID, buffer.data(), dataSize);
    T value{};
    std::memcpy(&value, buffer.data(), sizeof(T));
    return value;
}

/// getProperty with the size getPropertyInfo reports.
template <typename T>
T getValue(platform::AudioUnit& unit, platform::AudioUnitPropertyID propertyID) {
    return getProperty<T>(unit, propertyID, getPropertyInfo(unit, propertyID).first);
}

template <typename T>
    requires std::is_trivially_copyable_v<T>
void setProperty(platform::AudioUnit& unit, platform::AudioUnitPropertyID propertyID, std::uint32_t dataSize,
                 const T& data) {
    std::vector<unsigned char> buffer(std::max<std::size_t>(dataSize, sizeof(T)));
    std::memcpy(buffer.data(), &data, sizeof(T));
    audetail::setPropertyBytes(unit, propertyID, buffer.data(), dataSize);
}

/// setProperty with the size getPropertyInfo reports.
template <typename T>
void setValue(platform::AudioUnit& unit, const T& value, platform::AudioUnitPropertyID propertyID) {
    setProperty(unit, propertyID, getPropertyInfo(unit, propertyID).first, value);
}

/// A refusal logs "Error Adding Property Listener" and throws.
void add(platform::AudioUnit& unit, const AudioUnitPropertyListener& listener, platform::AudioUnitPropertyID property);
/// A refusal logs "Error Removing Property Listener"; nothing is thrown.
void remove(platform::AudioUnit& unit, const AudioUnitPropertyListener& listener,
            platform::AudioUnitPropertyID property);

} // namespace tw
