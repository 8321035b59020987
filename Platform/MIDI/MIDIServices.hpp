#pragma once
// MIDI services: clients, input and output ports, sources and destinations with their
// properties, virtual endpoints, packet lists and sending.
//
// Objects are named by 32-bit references (0 is none). Sources and destinations come from the
// system back end (JACK MIDI, the ALSA sequencer, or the in-process back end that tests fill
// with devices) and from the virtual endpoints that clients of this process create. Every call
// may be made on any thread; none throws. Read blocks and notifications run on the services'
// own threads, never on the caller's, and never while a lock of the services is held.
//
// Time stamps are host time (HostTime::now(), monotonic nanoseconds by default); packets that
// the services deliver never carry 0 and hold at most 256 bytes each.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

using MIDIObjectRef = std::uint32_t;
using MIDIClientRef = MIDIObjectRef;
using MIDIPortRef = MIDIObjectRef;
using MIDIEndpointRef = MIDIObjectRef;
using MIDIUniqueID = std::int32_t;
using MIDITimeStamp = std::uint64_t;
using MIDIStatus = std::int32_t;

// Status codes.
inline constexpr MIDIStatus kMIDIInvalidClient = -10830;
inline constexpr MIDIStatus kMIDIInvalidPort = -10831;
inline constexpr MIDIStatus kMIDIWrongEndpointType = -10832;
inline constexpr MIDIStatus kMIDINoConnection = -10833;
inline constexpr MIDIStatus kMIDIUnknownEndpoint = -10834;
inline constexpr MIDIStatus kMIDIUnknownProperty = -10835;
inline constexpr MIDIStatus kMIDIWrongPropertyType = -10836;
inline constexpr MIDIStatus kMIDIMessageSendErr = -10838;
inline constexpr MIDIStatus kMIDIServerStartErr = -10839;
inline constexpr MIDIStatus kMIDIObjectNotFound = -10842;
inline constexpr MIDIStatus kMIDIIDNotUnique = -10843;
inline constexpr MIDIStatus kMIDIParamErr = -50;

// Property names.
inline constexpr const char* kMIDIPropertyName = "name";
inline constexpr const char* kMIDIPropertyDisplayName = "displayName";
inline constexpr const char* kMIDIPropertyModel = "model";
inline constexpr const char* kMIDIPropertyManufacturer = "manufacturer";
inline constexpr const char* kMIDIPropertyImage = "image";
inline constexpr const char* kMIDIPropertyDriverOwner = "driver";
inline constexpr const char* kMIDIPropertyUniqueID = "uniqueID";
inline constexpr const char* kMIDIPropertyPrivate = "private";

#pragma pack(push, 4)
/// One packet: time stamp, byte count, bytes. In a list a packet may hold more than 256 bytes
/// (the list's buffer bounds it); the services deliver packets of at most 256 bytes.
struct MIDIPacket {
    MIDITimeStamp timeStamp;
    std::uint16_t length;
    std::uint8_t data[256];
};

/// A count followed by the packets, each starting at the first 4-byte boundary after the
/// previous packet's bytes (MIDIPacketNext).
struct MIDIPacketList {
    std::uint32_t numPackets;
    MIDIPacket packet[1];
};
#pragma pack(pop)

static_assert(offsetof(MIDIPacketList, packet) == 4);
static_assert(offsetof(MIDIPacket, length) == 8 && offsetof(MIDIPacket, data) == 10);

/// The packet after `packet` in its list.
const MIDIPacket* MIDIPacketNext(const MIDIPacket* packet);
MIDIPacket* MIDIPacketNext(MIDIPacket* packet);
/// Starts an empty list; returns its first packet.
MIDIPacket* MIDIPacketListInit(MIDIPacketList* list);
/// Appends a packet of `length` bytes (or extends `current` when the time stamps are equal and
/// neither holds a system-exclusive message) within a buffer of `listSize` bytes. Returns the
/// packet written, or nullptr when it does not fit.
MIDIPacket* MIDIPacketListAdd(MIDIPacketList* list, std::size_t listSize, MIDIPacket* current, MIDITimeStamp time,
                              std::size_t length, const std::uint8_t* data);

// Notifications (message ids).
enum MIDINotificationMessageID : std::int32_t {
    kMIDIMsgSetupChanged = 1,
    kMIDIMsgObjectAdded = 2,
    kMIDIMsgObjectRemoved = 3,
    kMIDIMsgPropertyChanged = 4,
    kMIDIMsgThruConnectionsChanged = 5,
    kMIDIMsgSerialPortOwnerChanged = 6,
    kMIDIMsgIOError = 7,
};

enum MIDIObjectType : std::int32_t {
    kMIDIObjectType_Other = -1,
    kMIDIObjectType_Source = 2,
    kMIDIObjectType_Destination = 3,
};

struct MIDINotification {
    MIDINotificationMessageID messageID;
    std::uint32_t messageSize;
};

struct MIDIObjectAddRemoveNotification {
    MIDINotificationMessageID messageID;
    std::uint32_t messageSize;
    MIDIObjectRef parent;
    MIDIObjectType parentType;
    MIDIObjectRef child;
    MIDIObjectType childType;
};

struct MIDIObjectPropertyChangeNotification {
    MIDINotificationMessageID messageID;
    std::uint32_t messageSize;
    MIDIObjectRef object;
    MIDIObjectType objectType;
    const char* propertyName;
};

/// Called with a notification whose messageID tells its record type.
using MIDINotifyBlock = std::function<void(const MIDINotification* message)>;
/// Called with each packet list that arrives, and the reference given when the source was
/// connected (null for virtual destinations).
using MIDIReadBlock = std::function<void(const MIDIPacketList* list, void* sourceConnectionRefCon)>;

MIDIStatus MIDIClientCreateWithBlock(const std::string& name, MIDIClientRef* outClient, MIDINotifyBlock notifyBlock);
/// Disposes of the client and of its ports and virtual endpoints. Returns once none of their
/// blocks runs any more (except one that calls it).
MIDIStatus MIDIClientDispose(MIDIClientRef client);

MIDIStatus MIDIInputPortCreateWithBlock(MIDIClientRef client, const std::string& name, MIDIPortRef* outPort,
                                        MIDIReadBlock readBlock);
MIDIStatus MIDIOutputPortCreate(MIDIClientRef client, const std::string& name, MIDIPortRef* outPort);
MIDIStatus MIDIPortConnectSource(MIDIPortRef port, MIDIEndpointRef source, void* connectionRefCon);
MIDIStatus MIDIPortDisconnectSource(MIDIPortRef port, MIDIEndpointRef source);
/// Returns once the port's read block no longer runs (except on the thread that calls it).
MIDIStatus MIDIPortDispose(MIDIPortRef port);

std::size_t MIDIGetNumberOfSources();
/// 0 when the index is out of range.
MIDIEndpointRef MIDIGetSource(std::size_t index);
std::size_t MIDIGetNumberOfDestinations();
MIDIEndpointRef MIDIGetDestination(std::size_t index);

/// Virtual endpoints, owned by the client; the uid is assigned (unique) and may be changed.
MIDIStatus MIDIDestinationCreateWithBlock(MIDIClientRef client, const std::string& name, MIDIEndpointRef* outDest,
                                          MIDIReadBlock readBlock);
MIDIStatus MIDISourceCreate(MIDIClientRef client, const std::string& name, MIDIEndpointRef* outSource);
MIDIStatus MIDIEndpointDispose(MIDIEndpointRef endpoint);

/// kMIDIUnknownProperty when the object lacks the property.
MIDIStatus MIDIObjectGetStringProperty(MIDIObjectRef object, const char* property, std::string* outValue);
MIDIStatus MIDIObjectGetIntegerProperty(MIDIObjectRef object, const char* property, std::int32_t* outValue);
/// Integer properties of virtual endpoints; a uid another object carries is refused with
/// kMIDIIDNotUnique. Every client is notified of the change.
MIDIStatus MIDIObjectSetIntegerProperty(MIDIObjectRef object, const char* property, std::int32_t value);

/// Sends the list to a destination through an output port. Time stamp 0 is "now"; later
/// stamps are delivered at that time. A list without packets sends nothing: it readies the route
/// to a system destination (a JACK port of this process, registered and connected) and returns
/// once the route carries messages, so that the first one sent later is not held up.
MIDIStatus MIDISend(MIDIPortRef port, MIDIEndpointRef destination, const MIDIPacketList* list);
/// Distributes the list as if it came from the virtual source.
MIDIStatus MIDIReceived(MIDIEndpointRef source, const MIDIPacketList* list);

/// Which system back end supplies sources and destinations.
enum class MIDIBackendKind {
    InProcess, ///< only this process's endpoints and the test devices of InProcessMIDI
    Jack,      ///< JACK MIDI ports of the running server (never starts one)
    Alsa,      ///< the ALSA sequencer (/dev/snd/seq)
};

class MIDISystem {
public:
    /// The back end in use. Chosen at first use from KX_MIDI_BACKEND (inprocess|jack|alsa|auto;
    /// auto, the default, takes JACK when a server answers, else ALSA when /dev/snd/seq exists,
    /// else the in-process back end).
    static MIDIBackendKind backend();
    /// Switches back ends: the previous one's endpoints vanish (with notifications), the new
    /// one's appear, and this process's virtual endpoints are published on it. Returns false
    /// (keeping the current one) when the back end cannot be started.
    static bool useBackend(MIDIBackendKind kind);
    /// Waits until every delivery and notification queued so far has run.
    static void flush();
};

} // namespace platform
