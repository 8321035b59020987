#pragma once
// The older property interface over the same audio units: get, set and describe a property in
// a scope and element, and listen for its changes. Every call returns a status (0 for success)
// with the platform's numeric codes.
//
// Properties offered (identifier: scope, element, data):
// - SampleRate: input or output scope, a bus index; double. Settable while not allocated.
// - StreamFormat: input or output scope, a bus index; StreamDescription. Settable while not
//   allocated, for the formats AudioFormat can express.
// - ElementCount: input or output scope, element 0; uint32 bus count. Read only.
// - Latency, TailTime: global scope, element 0; double seconds. Read only.
// - MaximumFramesPerSlice: global, element 0; uint32. Settable while not allocated.
// - BypassEffect: global, element 0; uint32 (non-zero bypasses).
// - ClassInfo: global, element 0; a PropertyList pointer. Getting fills the list it points at
//   with the unit's class info; setting hands the list it points at to the unit, whose status
//   is returned.
// Listeners hear changes made through these calls and through the unit's own setters, on the
// thread that made the change; they receive the scope and element of the change.

#include <cstdint>

#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/Foundation/Error.hpp"

namespace platform {

class AudioUnit;

using AudioUnitPropertyID = std::uint32_t;
using AudioUnitScope = std::uint32_t;
using AudioUnitElement = std::uint32_t;

namespace AudioUnitProperty {
inline constexpr AudioUnitPropertyID ClassInfo = 0;
inline constexpr AudioUnitPropertyID SampleRate = 2;
inline constexpr AudioUnitPropertyID StreamFormat = 8;
inline constexpr AudioUnitPropertyID ElementCount = 11;
inline constexpr AudioUnitPropertyID Latency = 12;
inline constexpr AudioUnitPropertyID MaximumFramesPerSlice = 14;
inline constexpr AudioUnitPropertyID TailTime = 20;
inline constexpr AudioUnitPropertyID BypassEffect = 21;
} // namespace AudioUnitProperty

namespace AudioUnitScopeID {
inline constexpr AudioUnitScope Global = 0;
inline constexpr AudioUnitScope Input = 1;
inline constexpr AudioUnitScope Output = 2;
} // namespace AudioUnitScopeID

/// A linear PCM stream format in the older interface's record form.
struct StreamDescription {
    double sampleRate = 0;
    std::uint32_t formatID = 0;
    std::uint32_t formatFlags = 0;
    std::uint32_t bytesPerPacket = 0;
    std::uint32_t framesPerPacket = 0;
    std::uint32_t bytesPerFrame = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;
    std::uint32_t reserved = 0;

    static constexpr std::uint32_t kLinearPCM = 0x6C70636D;  // 'lpcm'
    static constexpr std::uint32_t kFlagIsFloat = 1u << 0;
    static constexpr std::uint32_t kFlagIsSignedInteger = 1u << 2;
    static constexpr std::uint32_t kFlagIsPacked = 1u << 3;
    static constexpr std::uint32_t kFlagIsNonInterleaved = 1u << 5;

    static StreamDescription fromFormat(const AudioFormat& format);
    /// The format this record describes; empty when AudioFormat cannot express it.
    AudioFormat format() const;

    friend bool operator==(const StreamDescription&, const StreamDescription&) = default;
};

/// Called on the thread that changed the property.
using AudioUnitPropertyListenerProc = void (*)(void* userData, AudioUnit* unit, AudioUnitPropertyID property,
                                               AudioUnitScope scope, AudioUnitElement element);

namespace AudioUnitProperties {

/// The property's data size and whether it can be set. Either out-pointer may be null.
OSStatus getPropertyInfo(AudioUnit& unit, AudioUnitPropertyID property, AudioUnitScope scope,
                         AudioUnitElement element, std::uint32_t* outDataSize, bool* outWritable);
/// Copies the value into `outData`, whose size `ioDataSize` gives; receives the size written.
/// -50 when the buffer is too small.
OSStatus getProperty(AudioUnit& unit, AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
                     void* outData, std::uint32_t* ioDataSize);
OSStatus setProperty(AudioUnit& unit, AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
                     const void* data, std::uint32_t dataSize);
OSStatus addPropertyListener(AudioUnit& unit, AudioUnitPropertyID property, AudioUnitPropertyListenerProc proc,
                             void* userData);
/// Removes every registration of that function and user data for the property.
OSStatus removePropertyListenerWithUserData(AudioUnit& unit, AudioUnitPropertyID property,
                                            AudioUnitPropertyListenerProc proc, void* userData);

} // namespace AudioUnitProperties

} // namespace platform
