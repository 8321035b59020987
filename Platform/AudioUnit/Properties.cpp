/*
 * Gives access to audio units through numeric properties, where an id, scope and element select a
 * value and the data travels as raw bytes with a size. Get, set and describe calls first run one
 * shared address check, which also finds the bus when the value lives on one, and then read or
 * change the unit through its ordinary methods. Stream formats cross the boundary as flat records,
 * converted both ways by StreamDescription. Format and slice size changes are refused while render
 * resources are allocated.
 */
#include "Platform/AudioUnit/Properties.hpp"

#include <cstring>
#include <type_traits>

#include "Platform/AudioUnit/AudioUnit.hpp"

namespace platform {

// MARK: Stream descriptions

StreamDescription StreamDescription::fromFormat(const AudioFormat& format) {
    StreamDescription record;
    // An empty format yields the all-zero record. Its formatID is not kLinearPCM, so format()
    // turns it back into an empty format.
    if (format.isEmpty()) return record;
    const std::uint32_t sampleBytes = format.bytesPerSample();
    const bool isFloat =
        format.commonFormat() == CommonFormat::PCMFloat32 || format.commonFormat() == CommonFormat::PCMFloat64;
    record.sampleRate = format.sampleRate();
    record.formatID = kLinearPCM;
    record.formatFlags = (isFloat ? kFlagIsFloat : kFlagIsSignedInteger) | kFlagIsPacked |
                         (format.isInterleaved() ? 0 : kFlagIsNonInterleaved);
    // Interleaved frames hold all channels in one buffer, while non-interleaved buffers hold one
    // channel each, so the channel count drops out. With 4-byte float samples in stereo, that is 8
    // bytes per frame interleaved and 4 non-interleaved.
    record.bytesPerFrame = format.isInterleaved() ? sampleBytes * format.channelCount() : sampleBytes;
    record.bytesPerPacket = record.bytesPerFrame;
    record.framesPerPacket = 1;
    record.channelsPerFrame = format.channelCount();
    record.bitsPerChannel = sampleBytes * 8;
    return record;
}

// Picks a common format from the float or integer flag and the bit depth, then builds an
// AudioFormat from it. Combinations outside the four listed, such as 24-bit integers, give an
// empty format.
AudioFormat StreamDescription::format() const {
    if (formatID != kLinearPCM || framesPerPacket != 1) return {};
    const bool isFloat = (formatFlags & kFlagIsFloat) != 0;
    CommonFormat common = CommonFormat::Other;
    if (isFloat && bitsPerChannel == 32) common = CommonFormat::PCMFloat32;
    if (isFloat && bitsPerChannel == 64) common = CommonFormat::PCMFloat64;
    if (!isFloat && (formatFlags & kFlagIsSignedInteger) && bitsPerChannel == 16) common = CommonFormat::PCMInt16;
    if (!isFloat && (formatFlags & kFlagIsSignedInteger) && bitsPerChannel == 32) common = CommonFormat::PCMInt32;
    if (common == CommonFormat::Other) return {};
    AudioFormat made(common, sampleRate, channelsPerFrame, (formatFlags & kFlagIsNonInterleaved) == 0);
    // Converting back and comparing every field rejects records that contradict themselves or
    // carry details AudioFormat would lose. For example, 16-bit interleaved stereo claiming 8
    // bytes per frame is rebuilt with 4, so the result is empty. A missing packed flag or a
    // non-zero reserved field fails the same way.
    return made.isEmpty() || !(fromFormat(made) == *this) ? AudioFormat{} : made;
}

namespace AudioUnitProperties {

namespace {

// Gate for every public call here. A new property must be added to this list, and also to sizeOf,
// isWritable and the get and set switches, whose defaults would otherwise apply to it.
bool isKnown(AudioUnitPropertyID property) {
    switch (property) {
    case AudioUnitProperty::ClassInfo:
    case AudioUnitProperty::SampleRate:
    case AudioUnitProperty::StreamFormat:
    case AudioUnitProperty::ElementCount:
    case AudioUnitProperty::Latency:
    case AudioUnitProperty::MaximumFramesPerSlice:
    case AudioUnitProperty::TailTime:
    case AudioUnitProperty::BypassEffect: return true;
    default: return false;
    }
}

bool isBusScoped(AudioUnitPropertyID property) {
    return property == AudioUnitProperty::SampleRate || property == AudioUnitProperty::StreamFormat ||
           property == AudioUnitProperty::ElementCount;
}

// Must agree with the type that getProperty copies out and setProperty copies in, since
// setProperty relies on it for its buffer check. The default covers the 32-bit properties, so an
// id outside the list also reports 4 bytes.
std::uint32_t sizeOf(AudioUnitPropertyID property) {
    switch (property) {
    case AudioUnitProperty::SampleRate:
    case AudioUnitProperty::Latency:
    case AudioUnitProperty::TailTime: return sizeof(double);
    case AudioUnitProperty::StreamFormat: return sizeof(StreamDescription);
    case AudioUnitProperty::ClassInfo: return sizeof(PropertyList*);
    default: return sizeof(std::uint32_t);
    }
}

bool isWritable(AudioUnitPropertyID property) {
    return property == AudioUnitProperty::SampleRate || property == AudioUnitProperty::StreamFormat ||
           property == AudioUnitProperty::MaximumFramesPerSlice || property == AudioUnitProperty::BypassEffect ||
           property == AudioUnitProperty::ClassInfo;
}

// Any scope other than Input selects the output busses, so the scope has to be validated first, as
// locate does.
std::shared_ptr<AudioUnitBusArray> busses(AudioUnit& unit, AudioUnitScope scope) {
    return scope == AudioUnitScopeID::Input ? unit.inputBusses() : unit.outputBusses();
}

// Checks the property, scope and element; the bus for bus-scoped properties other than the
// element count.
OSStatus locate(AudioUnit& unit, AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
                AudioUnitBus** bus) {
    if (!isKnown(property)) return AudioUnitStatus::InvalidProperty;
    // Unit-wide properties succeed here without setting the bus, which stays null in the caller.
    if (!isBusScoped(property)) {
        if (scope != AudioUnitScopeID::Global) return AudioUnitStatus::InvalidScope;
        return element == 0 ? AudioUnitStatus::NoErr : AudioUnitStatus::InvalidElement;
    }
    if (scope != AudioUnitScopeID::Input && scope != AudioUnitScopeID::Output) return AudioUnitStatus::InvalidScope;
    // The count belongs to the whole bus array, so only element 0 is accepted and no bus is
    // returned. This also works when the unit has no array for that scope.
    if (property == AudioUnitProperty::ElementCount) {
        return element == 0 ? AudioUnitStatus::NoErr : AudioUnitStatus::InvalidElement;
    }
    const auto array = busses(unit, scope);
    // A missing array is treated like an index past the end. With two busses, elements 0 and 1
    // pass and 2 fails.
    if (!array || element >= array->count()) return AudioUnitStatus::InvalidElement;
    *bus = &(*array)[element];
    return AudioUnitStatus::NoErr;
}

// Copies bytewise because the caller's buffer is untyped and may not be aligned for T. A larger
// buffer is accepted and the size is lowered to what was written; on failure both buffer and size
// stay untouched.
template <typename T>
OSStatus copyOut(const T& value, void* outData, std::uint32_t* ioDataSize) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (*ioDataSize < sizeof(T)) return AudioUnitStatus::ParamError;
    std::memcpy(outData, &value, sizeof(T));
    *ioDataSize = sizeof(T);
    return AudioUnitStatus::NoErr;
}

// Does no size check of its own, so callers must first make sure that at least sizeof(T) bytes are
// present.
template <typename T>
T copyIn(const void* data) {
    T value;
    std::memcpy(&value, data, sizeof(T));
    return value;
}

// Shared by the sample rate and stream format setters. The allocation check comes first, so an
// unsupported format sent to an allocated unit reports Initialized. An Error thrown by the bus
// becomes its numeric code; other exception types pass through.
OSStatus changeFormat(AudioUnit& unit, AudioUnitBus& bus, const AudioFormat& format) {
    if (unit.renderResourcesAllocated()) return AudioUnitStatus::Initialized;
    if (format.isEmpty()) return AudioUnitStatus::FormatNotSupported;
    try {
        bus.setFormat(format);
    } catch (const Error& error) {
        return static_cast<OSStatus>(error.code());
    }
    return AudioUnitStatus::NoErr;
}

} // namespace

OSStatus getPropertyInfo(AudioUnit& unit, AudioUnitPropertyID property, AudioUnitScope scope,
                         AudioUnitElement element, std::uint32_t* outDataSize, bool* outWritable) {
    AudioUnitBus* bus = nullptr;
    if (const OSStatus status = locate(unit, property, scope, element, &bus); status != AudioUnitStatus::NoErr) {
        return status;
    }
    // The outputs are written only after the address check succeeds, so a failed call leaves them
    // as they were.
    if (outDataSize) *outDataSize = sizeOf(property);
    if (outWritable) *outWritable = isWritable(property);
    return AudioUnitStatus::NoErr;
}

OSStatus getProperty(AudioUnit& unit, AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
                     void* outData, std::uint32_t* ioDataSize) {
    AudioUnitBus* bus = nullptr;
    if (const OSStatus status = locate(unit, property, scope, element, &bus); status != AudioUnitStatus::NoErr) {
        return status;
    }
    // Pointers are checked after the address, so a bad property or scope is reported even when the
    // buffer is null.
    if (!outData || !ioDataSize) return AudioUnitStatus::ParamError;
    switch (property) {
    case AudioUnitProperty::SampleRate: return copyOut(bus->format().sampleRate(), outData, ioDataSize);
    case AudioUnitProperty::StreamFormat:
        return copyOut(StreamDescription::fromFormat(bus->format()), outData, ioDataSize);
    case AudioUnitProperty::ElementCount: {
        const auto array = busses(unit, scope);
        // A unit without busses in this scope reports a count of 0 instead of an error.
        return copyOut(array ? array->count() : std::uint32_t{0}, outData, ioDataSize);
    }
    case AudioUnitProperty::Latency: return copyOut(unit.latency(), outData, ioDataSize);
    case AudioUnitProperty::TailTime: return copyOut(unit.tailTime(), outData, ioDataSize);
    case AudioUnitProperty::MaximumFramesPerSlice: return copyOut(unit.maximumFramesToRender(), outData, ioDataSize);
    case AudioUnitProperty::BypassEffect:
        return copyOut(static_cast<std::uint32_t>(unit.shouldBypassEffect() ? 1 : 0), outData, ioDataSize);
    // Here the buffer is input as well as output: it must already hold a pointer to the caller's
    // list. The list is overwritten, while the pointer itself is left unchanged.
    case AudioUnitProperty::ClassInfo: {
        if (*ioDataSize < sizeof(PropertyList*)) return AudioUnitStatus::ParamError;
        auto* target = copyIn<PropertyList*>(outData);
        if (!target) return AudioUnitStatus::ParamError;
        *target = PropertyList(unit.classInfo());
        *ioDataSize = sizeof(PropertyList*);
        return AudioUnitStatus::NoErr;
    }
    default: return AudioUnitStatus::InvalidProperty;
    }
}

OSStatus setProperty(AudioUnit& unit, AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
                     const void* data, std::uint32_t dataSize) {
    AudioUnitBus* bus = nullptr;
    if (const OSStatus status = locate(unit, property, scope, element, &bus); status != AudioUnitStatus::NoErr) {
        return status;
    }
    // Tested before the data, so setting a read-only property gives PropertyNotWritable even with
    // a null buffer. Extra bytes beyond the needed size are ignored.
    if (!isWritable(property)) return AudioUnitStatus::PropertyNotWritable;
    if (!data || dataSize < sizeOf(property)) return AudioUnitStatus::ParamError;
    switch (property) {
    case AudioUnitProperty::SampleRate: {
        // Only the rate is replaced; sample type, channel count and layout are carried over from
        // the bus's current format.
        const AudioFormat current = bus->format();
        return changeFormat(unit, *bus,
                            AudioFormat(current.commonFormat(), copyIn<double>(data), current.channelCount(),
                                        current.isInterleaved()));
    }
    // A record that cannot be expressed converts to an empty format, which changeFormat answers
    // with FormatNotSupported.
    case AudioUnitProperty::StreamFormat: return changeFormat(unit, *bus, copyIn<StreamDescription>(data).format());
    case AudioUnitProperty::MaximumFramesPerSlice: {
        const auto frames = copyIn<std::uint32_t>(data);
        if (unit.renderResourcesAllocated()) return AudioUnitStatus::Initialized;
        if (frames == 0) return AudioUnitStatus::InvalidPropertyValue;
        unit.setMaximumFramesToRender(frames);
        return AudioUnitStatus::NoErr;
    }
    // Has no allocation check, unlike the format and slice size, so bypass can be switched while
    // render resources are allocated.
    case AudioUnitProperty::BypassEffect:
        unit.setShouldBypassEffect(copyIn<std::uint32_t>(data) != 0);
        return AudioUnitStatus::NoErr;
    case AudioUnitProperty::ClassInfo: {
        const auto* info = copyIn<const PropertyList*>(data);
        return info ? unit.setClassInfo(*info) : AudioUnitStatus::ParamError;
    }
    default: return AudioUnitStatus::PropertyNotWritable;
    }
}

// Registration is per property, with no scope or element, so the callback has to inspect the ones
// it receives to tell busses apart.
OSStatus addPropertyListener(AudioUnit& unit, AudioUnitPropertyID property, AudioUnitPropertyListenerProc proc,
                             void* userData) {
    if (!isKnown(property)) return AudioUnitStatus::InvalidProperty;
    if (!proc) return AudioUnitStatus::ParamError;
    unit.addPropertyListener(property, proc, userData);
    return AudioUnitStatus::NoErr;
}

OSStatus removePropertyListenerWithUserData(AudioUnit& unit, AudioUnitPropertyID property,
                                            AudioUnitPropertyListenerProc proc, void* userData) {
    if (!isKnown(property)) return AudioUnitStatus::InvalidProperty;
    if (!proc) return AudioUnitStatus::ParamError;
    unit.removePropertyListener(property, proc, userData);
    return AudioUnitStatus::NoErr;
}

} // namespace AudioUnitProperties

} // namespace platform
