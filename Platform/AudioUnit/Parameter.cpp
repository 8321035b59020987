/*
 * Parameters hold their own value and form a tree whose links point upward, so a value change or a
 * callback look-up starts at the parameter and climbs parent by parent to the tree. Each node
 * keeps two independently published snapshots, its implementor callbacks and its observer list;
 * writers copy, alter and republish them under the node's mutex, while readers only count
 * themselves in and out. Trees are built from the leaves up, since a group claims its children in
 * its constructor and has no way to add more later.
 */
#include "Platform/AudioUnit/Parameter.hpp"

#include <cmath>
#include <utility>

#include "Platform/Foundation/Exception.hpp"
#include "Platform/Foundation/NumberText.hpp"

namespace platform {

// An empty function means "not installed here". Each look-up tests only the member it needs, so a
// parameter can take its value provider from its group and its value observer from the tree.
struct ParameterNode::Callbacks {
    ImplementorValueObserver valueObserver;
    ImplementorValueProvider valueProvider;
    ImplementorStringFromValueCallback stringFromValue;
};

// Successive observer lists share these entries by pointer, so a flag cleared through the newest
// list is also seen by a delivery still walking an older one.
struct ParameterNode::ObserverEntry {
    ParameterObserverToken token;
    ParameterObserver observer;
    std::atomic<bool> active{true};
};

namespace {

// Starts at 1 because 0 stands for no originator. One counter serves every node, so a token
// matches at most one entry anywhere along the path from a parameter to the tree.
std::atomic<ParameterObserverToken> nextToken{1};

} // namespace

// MARK: Snapshots

template <typename T>
ParameterNode::Snapshot<T>::Snapshot(std::unique_ptr<const T> initial)
    : current_(initial.get()), owned_(std::move(initial)) {}

template <typename T>
ParameterNode::Snapshot<T>::~Snapshot() = default;

// The count goes up before the pointer is read; publish() stores the pointer before it reads the
// count. Both are sequentially consistent, so a write that reads 0 precedes every reader that
// could still see a replaced value, and those values can go.
template <typename T>
ParameterNode::Snapshot<T>::Reader::Reader(const Snapshot& snapshot) noexcept : snapshot_(snapshot) {
    snapshot_.readers_.fetch_add(1, std::memory_order_seq_cst);
    value_ = snapshot_.current_.load(std::memory_order_seq_cst);
}

template <typename T>
ParameterNode::Snapshot<T>::Reader::~Reader() {
    // A reader only lowers the count and leaves replaced values alone, so freeing memory stays
    // with the writers.
    snapshot_.readers_.fetch_sub(1, std::memory_order_seq_cst);
}

template <typename T>
void ParameterNode::Snapshot<T>::publish(std::unique_ptr<const T> next) {
    // Room is made first because this may throw. Once the new pointer is stored, the push_back
    // below must not fail, or a value that readers still hold could be lost to retired_.
    retired_.reserve(retired_.size() + 1);
    current_.store(next.get(), std::memory_order_seq_cst);
    retired_.push_back(std::exchange(owned_, std::move(next)));
    // With a reader in flight the replaced values pile up: one write during a read leaves one in
    // retired_, and the next write that reads 0 clears both. This also lets an observer remove
    // itself while being called, as its own delivery keeps the count above 0.
    if (readers_.load(std::memory_order_seq_cst) == 0) retired_.clear();
}

// MARK: ParameterNode

ParameterNode::ParameterNode(std::string identifier, std::string displayName)
    : identifier_(std::move(identifier)), displayName_(std::move(displayName)),
      callbacks_(std::make_unique<const Callbacks>()), observers_(std::make_unique<const ObserverList>()) {}

// Defined here, where Callbacks and ObserverEntry are complete; the header only declares them, and
// the snapshots need the full types to delete their values.
ParameterNode::~ParameterNode() = default;

std::string ParameterNode::keyPath() const {
    std::string path = identifier_;
    for (const ParameterGroup* group = parent(); group != nullptr; group = group->parent()) {
        // The tree's own identifier is empty, so a parameter "cutoff" in the group "filter" gives
        // "filter.cutoff" with no leading dot.
        if (group->identifier_.empty()) continue;
        path = group->identifier_ + "." + path;
    }
    return path;
}

// Writers build the new snapshot from the current one and publish it; the replaced ones are
// released by a later write or with the node.
void ParameterNode::replaceCallbacks(const std::function<void(Callbacks&)>& change) {
    // Taken before the copy, so that two writers can't start from the same snapshot and lose one
    // change. `change` runs under this mutex, which is not recursive, so it must not call a setter
    // of the same node.
    std::lock_guard writer(writeMutex_);
    auto next = std::make_unique<Callbacks>(callbacks_.current());
    change(*next);
    callbacks_.publish(std::move(next));
}

void ParameterNode::replaceObservers(const std::function<void(ObserverList&)>& change) {
    std::lock_guard writer(writeMutex_);
    auto next = std::make_unique<ObserverList>(observers_.current());
    // Works on a private copy: readers see the old list or the finished one, and if this throws
    // the old list stays published.
    change(*next);
    observers_.publish(std::move(next));
}

template <typename Has, typename Use>
bool ParameterNode::withNearestCallbacks(Has has, Use use) const {
    // The climb stops at the first node accepted, so a callback on a group hides the tree's. Each
    // node's reader ends before the next node is read.
    for (const ParameterNode* node = this; node != nullptr; node = node->parent()) {
        const Snapshot<Callbacks>::Reader callbacks(node->callbacks_);
        if (has(*callbacks)) {
            // Runs while the reader lives, so a callback replaced by another thread meanwhile is
            // not destroyed under the call.
            use(*callbacks);
            return true;
        }
    }
    return false;
}

// Setting an empty function uninstalls the callback, and look-ups then continue to the nodes
// above.
void ParameterNode::setImplementorValueObserver(ImplementorValueObserver observer) {
    replaceCallbacks([&](Callbacks& callbacks) { callbacks.valueObserver = std::move(observer); });
}

void ParameterNode::setImplementorValueProvider(ImplementorValueProvider provider) {
    replaceCallbacks([&](Callbacks& callbacks) { callbacks.valueProvider = std::move(provider); });
}

void ParameterNode::setImplementorStringFromValueCallback(ImplementorStringFromValueCallback callback) {
    replaceCallbacks([&](Callbacks& callbacks) { callbacks.stringFromValue = std::move(callback); });
}

ImplementorValueObserver ParameterNode::implementorValueObserver() const {
    // The temporary reader lasts until the end of the full expression, so the copy is complete
    // before the snapshot is released.
    return Snapshot<Callbacks>::Reader(callbacks_)->valueObserver;
}
ImplementorValueProvider ParameterNode::implementorValueProvider() const {
    return Snapshot<Callbacks>::Reader(callbacks_)->valueProvider;
}
ImplementorStringFromValueCallback ParameterNode::implementorStringFromValueCallback() const {
    return Snapshot<Callbacks>::Reader(callbacks_)->stringFromValue;
}

// Returns a copy that stays usable after the snapshot is replaced. Copying a std::function may
// allocate, which is why value() and setValue() call through withNearestCallbacks in place.
ImplementorValueObserver ParameterNode::nearestValueObserver() const {
    ImplementorValueObserver found;
    withNearestCallbacks([](const Callbacks& callbacks) { return static_cast<bool>(callbacks.valueObserver); },
                         [&](const Callbacks& callbacks) { found = callbacks.valueObserver; });
    return found;
}

ImplementorValueProvider ParameterNode::nearestValueProvider() const {
    ImplementorValueProvider found;
    withNearestCallbacks([](const Callbacks& callbacks) { return static_cast<bool>(callbacks.valueProvider); },
                         [&](const Callbacks& callbacks) { found = callbacks.valueProvider; });
    return found;
}

ImplementorStringFromValueCallback ParameterNode::nearestStringFromValueCallback() const {
    ImplementorStringFromValueCallback found;
    withNearestCallbacks([](const Callbacks& callbacks) { return static_cast<bool>(callbacks.stringFromValue); },
                         [&](const Callbacks& callbacks) { found = callbacks.stringFromValue; });
    return found;
}

ParameterObserverToken ParameterNode::tokenByAddingParameterObserver(ParameterObserver observer) {
    auto entry = std::make_shared<ObserverEntry>();
    // Relaxed order is enough, as only the number's uniqueness matters; the entry itself reaches
    // other threads through the list's publication.
    entry->token = nextToken.fetch_add(1, std::memory_order_relaxed);
    entry->observer = std::move(observer);
    replaceObservers([&](ObserverList& list) { list.push_back(entry); });
    return entry->token;
}

void ParameterNode::removeParameterObserver(ParameterObserverToken token) {
    replaceObservers([token](ObserverList& list) {
        std::erase_if(list, [token](const std::shared_ptr<ObserverEntry>& entry) {
            if (entry->token != token) return false;
            // Cleared before the shorter list is published, so a delivery on an older list skips
            // the entry from here on. A call that has already begun is not waited for, so whatever
            // the observer captures must outlive it.
            entry->active.store(false, std::memory_order_release);
            return true;
        });
    });
}

void ParameterNode::notifyObservers(AUParameterAddress address, AUValue value,
                                    ParameterObserverToken originator) const {
    // Observers on the parameter come first, then its group's and so on up to the tree; within a
    // node they run in the order they were added.
    for (const ParameterNode* node = this; node != nullptr; node = node->parent()) {
        const Snapshot<ObserverList>::Reader observers(node->observers_);
        for (const auto& entry : *observers) {
            if (entry->token == originator || !entry->active.load(std::memory_order_acquire)) continue;
            entry->observer(address, value);
        }
    }
}

// MARK: Parameter

Parameter::Parameter(std::string identifier, std::string displayName, AUParameterAddress address, AUValue minValue,
                     AUValue maxValue, ParameterUnit unit, std::optional<std::string> unitName, std::uint32_t flags,
                     std::vector<std::string> valueStrings, std::vector<AUParameterAddress> dependentParameters)
    : ParameterNode(std::move(identifier), std::move(displayName)), address_(address), minValue_(minValue),
      maxValue_(maxValue), unit_(unit), unitName_(std::move(unitName)), flags_(flags),
      valueStrings_(std::move(valueStrings)), dependentParameters_(std::move(dependentParameters)) {}

// The callbacks are called in place, inside their snapshot's read.
AUValue Parameter::value() const {
    // The provider's answer is returned without being stored in value_. A provider must not call
    // value() on the same parameter, or it would recurse without end.
    AUValue provided = 0;
    if (withNearestCallbacks([](const Callbacks& callbacks) { return static_cast<bool>(callbacks.valueProvider); },
                             [&](const Callbacks& callbacks) { provided = callbacks.valueProvider(*this); })) {
        return provided;
    }
    return value_.load(std::memory_order_relaxed);
}

void Parameter::setValue(AUValue value, ParameterObserverToken originator) {
    // Stored before any callback runs, so a callback that reads value() gets the new one when no
    // provider is installed. The value is kept as given, with no clamping to the range.
    value_.store(value, std::memory_order_relaxed);
    withNearestCallbacks([](const Callbacks& callbacks) { return static_cast<bool>(callbacks.valueObserver); },
                         [&](const Callbacks& callbacks) { callbacks.valueObserver(*this, value); });
    notifyObservers(address_, value, originator);
}

void Parameter::setValueFromUnit(AUValue value) {
    value_.store(value, std::memory_order_relaxed);
    // Originator 0 matches no token, so no observer is left out.
    notifyObservers(address_, value, 0);
}

std::string Parameter::stringFromValue(std::optional<AUValue> value) const {
    std::string text;
    if (withNearestCallbacks([](const Callbacks& callbacks) { return static_cast<bool>(callbacks.stringFromValue); },
                             [&](const Callbacks& callbacks) { text = callbacks.stringFromValue(*this, value); })) {
        return text;
    }
    const AUValue shown = value.value_or(this->value());
    if (unit_ == ParameterUnit::Indexed && !valueStrings_.empty() && std::isfinite(shown)) {
        // Strings are counted from the minimum and the nearest is taken: with a minimum of 1, the
        // value 2.6 gives 1.6, rounds to 2 and picks the third string, while 0.4 rounds to -1 and
        // falls through to the number.
        const double index = std::round(static_cast<double>(shown) - static_cast<double>(minValue_));
        // Compared as doubles before the cast, because converting a negative or too large double
        // to std::size_t is undefined.
        if (index >= 0 && index < static_cast<double>(valueStrings_.size())) {
            return valueStrings_[static_cast<std::size_t>(index)];
        }
    }
    return numberText(shown);
}

// MARK: Groups and trees

ParameterGroup::ParameterGroup(std::string identifier, std::string displayName,
                               std::vector<std::shared_ptr<ParameterNode>> children)
    : ParameterNode(std::move(identifier), std::move(displayName)) {
    for (const auto& child : children) {
        if (!child) continue;
        ParameterGroup* none = nullptr;
        // Claims the child only if it has no parent, in one atomic step, so two groups built at
        // once can't both take it. A child listed twice fails here too, its parent being this
        // group already.
        if (!child->parent_.compare_exchange_strong(none, this, std::memory_order_acq_rel)) {
            // The destructor does not run for a constructor that throws, so the children claimed
            // so far are released by hand and can join another group.
            for (const auto& adopted : children_) adopted->parent_.store(nullptr, std::memory_order_release);
            Exception::raise(kInvalidArgumentException,
                             "parameter node \"" + child->identifier() + "\" already belongs to a group");
        }
        children_.push_back(child);
    }
}

ParameterGroup::~ParameterGroup() {
    // Children are shared and may outlive the group; without this, a later setValue() on one would
    // climb into a destroyed parent.
    for (const auto& child : children_) child->parent_.store(nullptr, std::memory_order_release);
}

// This order fixes the LV2 port numbers: for the children a, a group of b and c, then d, it
// returns a, b, c, d, which become ports 4 to 7.
std::vector<std::shared_ptr<Parameter>> ParameterGroup::allParameters() const {
    std::vector<std::shared_ptr<Parameter>> found;
    for (const auto& child : children_) {
        if (auto parameter = std::dynamic_pointer_cast<Parameter>(child)) {
            found.push_back(std::move(parameter));
        } else if (const auto group = std::dynamic_pointer_cast<ParameterGroup>(child)) {
            auto below = group->allParameters();
            found.insert(found.end(), below.begin(), below.end());
        }
    }
    return found;
}

std::shared_ptr<ParameterNode> ParameterGroup::valueForKey(std::string_view key) const {
    for (const auto& child : children_) {
        if (child->identifier() == key) return child;
    }
    return nullptr;
}

std::shared_ptr<ParameterNode> ParameterGroup::valueForKeyPath(std::string_view keyPath) const {
    const auto dot = keyPath.find('.');
    // Without a dot, substr(0, npos) is the whole path. "filter.cutoff" splits into the key
    // "filter" here and the rest "cutoff" for the recursion.
    auto child = valueForKey(keyPath.substr(0, dot));
    if (dot == std::string_view::npos || !child) return child;
    const auto group = std::dynamic_pointer_cast<ParameterGroup>(child);
    // A parameter in the middle of a path has nothing below it, so the result is null.
    return group ? group->valueForKeyPath(keyPath.substr(dot + 1)) : nullptr;
}

ParameterTree::ParameterTree(std::vector<std::shared_ptr<ParameterNode>> children)
    : ParameterGroup("", "", std::move(children)) {
    // The base class has already adopted the children, so the walk is complete. try_emplace keeps
    // the first parameter at an address; a later one sharing it is still found by key path.
    for (auto& parameter : allParameters()) byAddress_.try_emplace(parameter->address(), parameter);
}

std::shared_ptr<Parameter> ParameterTree::createParameter(std::string identifier, std::string name,
                                                          AUParameterAddress address, AUValue min, AUValue max,
                                                          ParameterUnit unit, std::optional<std::string> unitName,
                                                          std::uint32_t flags, std::vector<std::string> valueStrings,
                                                          std::vector<AUParameterAddress> dependentParameters) {
    return std::make_shared<Parameter>(std::move(identifier), std::move(name), address, min, max, unit,
                                       std::move(unitName), flags, std::move(valueStrings),
                                       std::move(dependentParameters));
}

std::shared_ptr<ParameterGroup> ParameterTree::createGroup(std::string identifier, std::string name,
                                                           std::vector<std::shared_ptr<ParameterNode>> children) {
    return std::make_shared<ParameterGroup>(std::move(identifier), std::move(name), std::move(children));
}

std::shared_ptr<ParameterTree> ParameterTree::createTree(std::vector<std::shared_ptr<ParameterNode>> children) {
    return std::make_shared<ParameterTree>(std::move(children));
}

// The map doesn't change after construction, so look-ups from several threads need no lock.
std::shared_ptr<Parameter> ParameterTree::parameterWithAddress(AUParameterAddress address) const {
    const auto found = byAddress_.find(address);
    return found == byAddress_.end() ? nullptr : found->second;
}

} // namespace platform
