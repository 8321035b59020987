#pragma once
// Audio-unit parameter trees: parameters (address, identifier, name, range, unit, flags, value
// strings), groups of them, and the tree at the top, with look-up by key, key path and address.
//
// Values and callbacks:
// - The unit that owns a tree (the implementor) installs a value observer, a value provider
//   and a string-from-value callback on the tree or on any group or parameter; a parameter uses
//   the nearest ones on its way up to the tree.
// - Others add observers (identified by tokens) to any node; they hear about every value set on
//   a parameter at or below it.
// - setValue() is a change from outside (a host, a screen): the implementor's value observer
//   receives it, then every observer, except the originator's when one is named.
//   setValueFromUnit() is the unit's own change: only the observers hear it.
// - value() asks the implementor's value provider when there is one, else returns the value set
//   last.
// Callbacks run on the thread that sets or reads the value, with no lock held; an observer
// removed while a change is being delivered receives nothing more. Finding and calling them takes
// no lock and allocates nothing, even while another thread adds, removes or replaces them
// (readers use immutable snapshots in place; writers take turns and never free a snapshot a
// reader may hold), so setValue(), setValueFromUnit() and value() suit a render thread as far as
// the callbacks themselves do. A tree's structure is fixed when it is made.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

using AUParameterAddress = std::uint64_t;
using AUValue = float;

/// Parameter units, with the audio-unit interface's numeric values.
enum class ParameterUnit : std::uint32_t {
    Generic = 0, Indexed = 1, Boolean = 2, Percent = 3, Seconds = 4, SampleFrames = 5, Phase = 6,
    Rate = 7, Hertz = 8, Cents = 9, RelativeSemiTones = 10, MIDINoteNumber = 11, MIDIController = 12,
    Decibels = 13, LinearGain = 14, Degrees = 15, EqualPowerCrossfade = 16, MixerFaderCurve1 = 17,
    Pan = 18, Meters = 19, AbsoluteCents = 20, Octaves = 21, BPM = 22, Beats = 23, Milliseconds = 24,
    Ratio = 25, CustomUnit = 26,
};

/// Parameter option bits.
namespace ParameterFlag {
inline constexpr std::uint32_t ValuesHaveStrings = 1u << 21;
inline constexpr std::uint32_t DisplayLogarithmic = 1u << 22;
inline constexpr std::uint32_t IsHighResolution = 1u << 23;
inline constexpr std::uint32_t NonRealTime = 1u << 24;
inline constexpr std::uint32_t CanRamp = 1u << 25;
inline constexpr std::uint32_t ExpertMode = 1u << 26;
inline constexpr std::uint32_t IsReadable = 1u << 30;
inline constexpr std::uint32_t IsWritable = 1u << 31;
} // namespace ParameterFlag

class Parameter;
class ParameterGroup;

/// Identifies an observer added to a node; 0 is no observer.
using ParameterObserverToken = std::uint64_t;
/// Hears every value set on a parameter at or below the node it was added to.
using ParameterObserver = std::function<void(AUParameterAddress address, AUValue value)>;
using ImplementorValueObserver = std::function<void(Parameter& parameter, AUValue value)>;
using ImplementorValueProvider = std::function<AUValue(const Parameter& parameter)>;
/// Text for the given value, or for the parameter's current value when none is given.
using ImplementorStringFromValueCallback =
    std::function<std::string(const Parameter& parameter, std::optional<AUValue> value)>;

class ParameterNode {
public:
    virtual ~ParameterNode();
    ParameterNode(const ParameterNode&) = delete;
    ParameterNode& operator=(const ParameterNode&) = delete;

    const std::string& identifier() const { return identifier_; }
    const std::string& displayName() const { return displayName_; }
    /// The identifiers from below the tree down to this node, joined by ".".
    std::string keyPath() const;

    void setImplementorValueObserver(ImplementorValueObserver observer);
    void setImplementorValueProvider(ImplementorValueProvider provider);
    void setImplementorStringFromValueCallback(ImplementorStringFromValueCallback callback);
    /// The callbacks installed on this node itself (empty when none).
    ImplementorValueObserver implementorValueObserver() const;
    ImplementorValueProvider implementorValueProvider() const;
    ImplementorStringFromValueCallback implementorStringFromValueCallback() const;

    ParameterObserverToken tokenByAddingParameterObserver(ParameterObserver observer);
    /// Unknown tokens are ignored.
    void removeParameterObserver(ParameterObserverToken token);

protected:
    ParameterNode(std::string identifier, std::string displayName);

    /// The group this node was put in, or null.
    ParameterGroup* parent() const { return parent_.load(std::memory_order_acquire); }

    // Nearest implementor callback from this node up.
    ImplementorValueObserver nearestValueObserver() const;
    ImplementorValueProvider nearestValueProvider() const;
    ImplementorStringFromValueCallback nearestStringFromValueCallback() const;
    /// Calls the observers of this node and of every node above it, except `originator`.
    void notifyObservers(AUParameterAddress address, AUValue value, ParameterObserverToken originator) const;

    struct Callbacks;
    /// Calls `use` with the nearest node's callbacks that `has` accepts, read in place; false
    /// when no node up to the tree has one.
    template <typename Has, typename Use>
    bool withNearestCallbacks(Has has, Use use) const;

private:
    friend class ParameterGroup;
    struct ObserverEntry;
    using ObserverList = std::vector<std::shared_ptr<ObserverEntry>>;

    /// An immutable value read in place without a lock. The writer (one at a time) publishes a
    /// new one; replaced values are freed by a later write that finds no reader in flight (the
    /// readers' count is checked after the new value is published), or with the node.
    template <typename T>
    class Snapshot {
    public:
        explicit Snapshot(std::unique_ptr<const T> initial);
        ~Snapshot();
        Snapshot(const Snapshot&) = delete;
        Snapshot& operator=(const Snapshot&) = delete;

        /// Holds the current value readable while it lives.
        class Reader {
        public:
            explicit Reader(const Snapshot& snapshot) noexcept;
            ~Reader();
            Reader(const Reader&) = delete;
            Reader& operator=(const Reader&) = delete;
            const T& operator*() const noexcept { return *value_; }
            const T* operator->() const noexcept { return value_; }

        private:
            const Snapshot& snapshot_;
            const T* value_;
        };

        /// Writers only, in turn.
        const T& current() const noexcept { return *owned_; }
        void publish(std::unique_ptr<const T> next);

    private:
        std::atomic<const T*> current_;
        mutable std::atomic<std::int64_t> readers_{0};
        std::unique_ptr<const T> owned_;
        std::vector<std::unique_ptr<const T>> retired_;
    };

    void replaceCallbacks(const std::function<void(Callbacks&)>& change);
    void replaceObservers(const std::function<void(ObserverList&)>& change);

    std::string identifier_;
    std::string displayName_;
    std::atomic<ParameterGroup*> parent_{nullptr};
    // writeMutex_ makes writers take turns; readers take no lock.
    std::mutex writeMutex_;
    Snapshot<Callbacks> callbacks_;
    Snapshot<ObserverList> observers_;
};

class Parameter : public ParameterNode {
public:
    Parameter(std::string identifier, std::string displayName, AUParameterAddress address, AUValue minValue,
              AUValue maxValue, ParameterUnit unit, std::optional<std::string> unitName, std::uint32_t flags,
              std::vector<std::string> valueStrings, std::vector<AUParameterAddress> dependentParameters);

    AUParameterAddress address() const { return address_; }
    AUValue minValue() const { return minValue_; }
    AUValue maxValue() const { return maxValue_; }
    ParameterUnit unit() const { return unit_; }
    const std::optional<std::string>& unitName() const { return unitName_; }
    std::uint32_t flags() const { return flags_; }
    const std::vector<std::string>& valueStrings() const { return valueStrings_; }
    const std::vector<AUParameterAddress>& dependentParameters() const { return dependentParameters_; }

    /// The implementor's value provider's answer, else the value set last (0 at first).
    AUValue value() const;
    /// A change from outside: stored, then the implementor's value observer, then every
    /// observer except the originator.
    void setValue(AUValue value, ParameterObserverToken originator = 0);
    /// The unit's own change: stored, then every observer.
    void setValueFromUnit(AUValue value);

    /// The implementor's text for the value (the current value when none is given); without a
    /// callback, the value string of an indexed parameter that has them, else the number.
    std::string stringFromValue(std::optional<AUValue> value = std::nullopt) const;

private:
    AUParameterAddress address_;
    AUValue minValue_;
    AUValue maxValue_;
    ParameterUnit unit_;
    std::optional<std::string> unitName_;
    std::uint32_t flags_;
    std::vector<std::string> valueStrings_;
    std::vector<AUParameterAddress> dependentParameters_;
    std::atomic<AUValue> value_{0};
};

class ParameterGroup : public ParameterNode {
public:
    /// Adopts the children; a node that already belongs to a group raises a platform exception.
    ParameterGroup(std::string identifier, std::string displayName,
                   std::vector<std::shared_ptr<ParameterNode>> children);
    ~ParameterGroup() override;

    const std::vector<std::shared_ptr<ParameterNode>>& children() const { return children_; }
    /// Every parameter at or below this group, depth first in child order.
    std::vector<std::shared_ptr<Parameter>> allParameters() const;
    /// The child whose identifier is the key, or null.
    std::shared_ptr<ParameterNode> valueForKey(std::string_view key) const;
    /// Keys joined by "." lead through groups: "filter.cutoff".
    std::shared_ptr<ParameterNode> valueForKeyPath(std::string_view keyPath) const;

private:
    std::vector<std::shared_ptr<ParameterNode>> children_;
};

class ParameterTree : public ParameterGroup {
public:
    explicit ParameterTree(std::vector<std::shared_ptr<ParameterNode>> children);

    /// The tree's parameter factory.
    static std::shared_ptr<Parameter> createParameter(std::string identifier, std::string name,
                                                      AUParameterAddress address, AUValue min, AUValue max,
                                                      ParameterUnit unit, std::optional<std::string> unitName,
                                                      std::uint32_t flags, std::vector<std::string> valueStrings,
                                                      std::vector<AUParameterAddress> dependentParameters);
    static std::shared_ptr<ParameterGroup> createGroup(std::string identifier, std::string name,
                                                       std::vector<std::shared_ptr<ParameterNode>> children);
    static std::shared_ptr<ParameterTree> createTree(std::vector<std::shared_ptr<ParameterNode>> children);

    /// The parameter with that address (the first in tree order when several share it), or null.
    std::shared_ptr<Parameter> parameterWithAddress(AUParameterAddress address) const;

private:
    std::unordered_map<AUParameterAddress, std::shared_ptr<Parameter>> byAddress_;
};

} // namespace platform
