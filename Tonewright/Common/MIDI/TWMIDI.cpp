/*
 * Sets up the MIDI client, forwards its notifications and manages the listener and transformer
 * lists. The lists are copy on write: a change builds a new vector and swaps the pointer under
 * listsMutex_, while the receive path keeps reading the vector it already holds. Both pointers are
 * set in the constructor and never become null, so readers dereference them without a check.
 */
#include "Tonewright/Common/MIDI/TWMIDI.hpp"

#include <algorithm>

#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"

TWMIDI::TWMIDI()
    : listeners_(std::make_shared<const std::vector<std::shared_ptr<TWMIDIListener>>>()),
      transformers_(std::make_shared<const std::vector<std::shared_ptr<TWMIDITransformer>>>()) {
    TWLog("Initializing MIDI", TWLogOptions{.log = &OSLog::midi()});
    if (client != 0) return;
    const platform::MIDIStatus status = platform::MIDIClientCreateWithBlock(
        clientName, &client, [this](const platform::MIDINotification* message) { notify(message); });
    if (status != 0) {
        TWLog("Error creating MIDI client:", status, TWLogOptions{.log = &OSLog::midi(), .type = OSLogType::Error});
        // Keeping 0 after a failure tells the destructor that there is no client to dispose of.
        client = 0;
    }
}

TWMIDI::~TWMIDI() {
    if (client != 0) platform::MIDIClientDispose(client);
}

void TWMIDI::notify(const void* raw) {
    const auto* message = static_cast<const platform::MIDINotification*>(raw);
    // A copy of the list, so a listener may add or remove listeners while being notified.
    const auto snapshot = listeners();
    switch (message->messageID) {
    // A message goes to exactly one kind of callback: setup and property changes do not also
    // arrive at receivedMIDINotification.
    case platform::kMIDIMsgSetupChanged:
        for (const auto& listener : snapshot) listener->receivedMIDISetupChange();
        break;
    case platform::kMIDIMsgPropertyChanged: {
        // The message ID is what permits this cast: a property change is a larger structure that
        // begins with the common notification header.
        const auto& change = *reinterpret_cast<const platform::MIDIObjectPropertyChangeNotification*>(message);
        for (const auto& listener : snapshot) listener->receivedMIDIPropertyChange(change);
        break;
    }
    default:
        for (const auto& listener : snapshot) listener->receivedMIDINotification(*message);
        break;
    }
}

std::vector<EndpointInfo> TWMIDI::inputInfos() const {
    std::vector<EndpointInfo> infos;
    const std::size_t count = platform::MIDIGetNumberOfSources();
    // The result follows the platform's index order, the same order uidForInputAtIndex uses.
    for (std::size_t i = 0; i < count; ++i) infos.push_back(EndpointInfo::fromEndpoint(platform::MIDIGetSource(i)));
    return infos;
}

std::vector<EndpointInfo> TWMIDI::destinationInfos() const {
    std::vector<EndpointInfo> infos;
    const std::size_t count = platform::MIDIGetNumberOfDestinations();
    for (std::size_t i = 0; i < count; ++i)
        infos.push_back(EndpointInfo::fromEndpoint(platform::MIDIGetDestination(i)));
    return infos;
}

// ---- listeners and transformers ---------------------------------------------------------------

namespace {

template <typename T>
void replaceList(std::mutex& mutex, std::shared_ptr<const std::vector<std::shared_ptr<T>>>& list,
                 const auto& change) {
    // The lock spans copy, change and swap, so two simultaneous changes cannot lose one another.
    // As this mutex is not recursive, change must not call anything that locks it again, such as
    // listeners().
    std::lock_guard lock(mutex);
    auto copy = std::make_shared<std::vector<std::shared_ptr<T>>>(*list);
    change(*copy);
    // A reader already going through three listeners finishes with those three, even if a fourth
    // is added here; the old vector is freed with its last holder.
    list = std::move(copy);
}

} // namespace

void TWMIDI::addListener(std::shared_ptr<TWMIDIListener> listener) {
    if (!listener) return;
    // Duplicates are not filtered: a listener added twice gets each message twice.
    replaceList(listsMutex_, listeners_, [&](auto& list) { list.push_back(std::move(listener)); });
}

void TWMIDI::removeListener(const TWMIDIListener& listener) {
    // isEqualTo decides the match and runs under the lock, so it must not call back into the
    // lists.
    replaceList(listsMutex_, listeners_,
                [&](auto& list) { std::erase_if(list, [&](const auto& entry) { return entry->isEqualTo(listener); }); });
}

void TWMIDI::clearListeners() {
    replaceList(listsMutex_, listeners_, [](auto& list) { list.clear(); });
}

std::vector<std::shared_ptr<TWMIDIListener>> TWMIDI::listeners() const {
    std::lock_guard lock(listsMutex_);
    return *listeners_;
}

void TWMIDI::addTransformer(std::shared_ptr<TWMIDITransformer> transformer) {
    if (!transformer) return;
    // Appending sets the running order: the newest transformer sees the output of all earlier
    // ones.
    replaceList(listsMutex_, transformers_, [&](auto& list) { list.push_back(std::move(transformer)); });
}

void TWMIDI::removeTransformer(const TWMIDITransformer& transformer) {
    replaceList(listsMutex_, transformers_, [&](auto& list) {
        std::erase_if(list, [&](const auto& entry) { return entry->isEqualTo(transformer); });
    });
}

void TWMIDI::clearTransformers() {
    // An empty vector is published, not a null pointer, and events then pass through unchanged.
    replaceList(listsMutex_, transformers_, [](auto& list) { list.clear(); });
}

std::vector<std::shared_ptr<TWMIDITransformer>> TWMIDI::transformers() const {
    std::lock_guard lock(listsMutex_);
    return *transformers_;
}

// One counter is shared by the parsers of all inputs, the virtual one included, and being atomic
// it is read without a lock.
bool TWMIDI::isReceivingSysEx() const { return collecting_->load() > 0; }
