/*
 * Wraps the status-returning property calls so that failures surface as exceptions, and bridges
 * the C-style listener function to a std::function. Reads, writes and size queries go through
 * check(), as does adding a listener; removing one only logs. A listener is registered and removed
 * by the same pair of function and box address.
 */
#include "Tonewright/Common/Internals/CoreAudio/AudioUnitHelpers.hpp"

#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"

namespace tw {

namespace Calls = platform::AudioUnitProperties;
using platform::AudioUnitScopeID::Global;

void check(std::int32_t status) {
    if (status != 0) throw platform::Error::osStatus(status);
}

namespace {
// Matches the signature the unit expects. The user data must be the box of a live
// AudioUnitPropertyListener, since it is cast back without a check.
void callListener(void* userData, platform::AudioUnit* unit, platform::AudioUnitPropertyID property,
                  platform::AudioUnitScope, platform::AudioUnitElement) {
    const auto& callback = *static_cast<AudioUnitPropertyListener::Callback*>(userData);
    // An empty std::function would throw bad_function_call when called, so it is skipped.
    if (callback) callback(unit, property);
}
} // namespace

AudioUnitPropertyListener::AudioUnitPropertyListener(Callback callback)
    : listenerFunction(&callListener), box_(std::make_shared<Callback>(std::move(callback))) {
    // The box is on the heap, so this address stays the same when the record is copied or moved.
    callbackBox = box_.get();
}

std::pair<std::uint32_t, bool> getPropertyInfo(platform::AudioUnit& unit, platform::AudioUnitPropertyID propertyID) {
    std::uint32_t size = 0;
    bool writable = false;
    check(Calls::getPropertyInfo(unit, propertyID, Global, 0, &size, &writable));
    return {size, writable};
}

namespace audetail {
void getPropertyBytes(platform::AudioUnit& unit, platform::AudioUnitPropertyID propertyID, void* data,
                      std::uint32_t dataSize) {
    // dataSize is a local copy: a size written back by the call does not reach the caller.
    check(Calls::getProperty(unit, propertyID, Global, 0, data, &dataSize));
}

void setPropertyBytes(platform::AudioUnit& unit, platform::AudioUnitPropertyID propertyID, const void* data,
                      std::uint32_t dataSize) {
    check(Calls::setProperty(unit, propertyID, Global, 0, data, dataSize));
}
} // namespace audetail

void add(platform::AudioUnit& unit, const AudioUnitPropertyListener& listener, platform::AudioUnitPropertyID property) {
    const auto status = Calls::addPropertyListener(unit, property, listener.listenerFunction, listener.callbackBox);
    if (status != 0) {
        TWLog("Error Adding Property Listener");
        // Throws, because this branch is entered only for a non-zero status.
        check(status);
    }
}

void remove(platform::AudioUnit& unit, const AudioUnitPropertyListener& listener,
            platform::AudioUnitPropertyID property) {
    // Needs the same listener that was added, or a copy of it; one built anew from the same
    // callback has another box address.
    const auto status =
        Calls::removePropertyListenerWithUserData(unit, property, listener.listenerFunction, listener.callbackBox);
    if (status != 0) TWLog("Error Removing Property Listener");
}

} // namespace tw
