#include "Platform/AudioUnit/Parameter.hpp"

#include <cmath>
#include <utility>

#include "Platform/Foundation/Exception.hpp"
#include "Platform/Foundation/NumberText.hpp"

namespace platform {

struct ParameterNode::Callbacks {
    ImplementorValueObserver valueObserver;
    ImplementorValueProvider valueProvider;
    ImplementorStringFromValueCallback stringFromValue;
};

struct ParameterNode::ObserverEntry {
    ParameterObserverToken token;
    ParameterObserver observer;
    std::atomic<bool> active{true};
};

namespace {

std::atomic<ParameterObserverToken> nextToken{1};

} // namespace

// MARK: ParameterNode

ParameterNode::ParameterNode(std::string identifier, std::string displayName)
    : identifier_(std::move(identifier)), displayName_(std::move(displayName)),
      callbacks_(std::make_shared<const Callbacks>()), observers_(std::make_shared<const ObserverList>()) {}

ParameterNode::~ParameterNode() = default;

std::string ParameterNode::keyPath() const {
    std::string path = identifier_;
    for (const ParameterGroup* group = parent(); group != nullptr; group = group->parent()) {
        if (group->identifier_.empty()) continue;
        path = group->identifier_ + "." + path;
    }
    return path;
}

std::shared_ptr<const ParameterNode::Callbacks> ParameterNode::callbacks() const {
    std::lock_guard lock(mutex_);
    return callbacks_;
}

std::shared_ptr<const ParameterNode::ObserverList> ParameterNode::observers() const {
    std::lock_guard lock(mutex_);
    return observers_;
}

// Writers build the new snapshot outside the readers' lock and swap it in; the old one is
// released after both locks, when its last reader lets go.
void ParameterNode::replaceCallbacks(const std::function<void(Callbacks&)>& change) {
    std::shared_ptr<const Callbacks> previous;
    std::lock_guard writer(writeMutex_);
    auto next = std::make_shared<Callbacks>(*callbacks());
    change(*next);
    std::lock_guard lock(mutex_);
    previous = std::exchange(callbacks_, std::move(next));
}

void ParameterNode::replaceObservers(const std::function<void(ObserverList&)>& change) {
    std::shared_ptr<const ObserverList> previous;
    std::lock_guard writer(writeMutex_);
    auto next = std::make_shared<ObserverList>(*observers());
    change(*next);
    std::lock_guard lock(mutex_);
    previous = std::exchange(observers_, std::move(next));
}

void ParameterNode::setImplementorValueObserver(ImplementorValueObserver observer) {
    replaceCallbacks([&](Callbacks& callbacks) { callbacks.valueObserver = std::move(observer); });
}

void ParameterNode::setImplementorValueProvider(ImplementorValueProvider provider) {
    replaceCallbacks([&](Callbacks& callbacks) { callbacks.valueProvider = std::move(provider); });
}

void ParameterNode::setImplementorStringFromValueCallback(ImplementorStringFromValueCallback callback) {
    replaceCallbacks([&](Callbacks& callbacks) { callbacks.stringFromValue = std::move(callback); });
}

ImplementorValueObserver ParameterNode::implementorValueObserver() const { return callbacks()->valueObserver; }
ImplementorValueProvider ParameterNode::implementorValueProvider() const { return callbacks()->valueProvider; }
ImplementorStringFromValueCallback ParameterNode::implementorStringFromValueCallback() const {
    return callbacks()->stringFromValue;
}

ImplementorValueObserver ParameterNode::nearestValueObserver() const {
    for (const ParameterNode* node = this; node != nullptr; node = node->parent()) {
        if (auto found = node->callbacks(); found->valueObserver) return found->valueObserver;
    }
    return {};
}

ImplementorValueProvider ParameterNode::nearestValueProvider() const {
    for (const ParameterNode* node = this; node != nullptr; node = node->parent()) {
        if (auto found = node->callbacks(); found->valueProvider) return found->valueProvider;
    }
    return {};
}

ImplementorStringFromValueCallback ParameterNode::nearestStringFromValueCallback() const {
    for (const ParameterNode* node = this; node != nullptr; node = node->parent()) {
        if (auto found = node->callbacks(); found->stringFromValue) return found->stringFromValue;
    }
    return {};
}

ParameterObserverToken ParameterNode::tokenByAddingParameterObserver(ParameterObserver observer) {
    auto entry = std::make_shared<ObserverEntry>();
    entry->token = nextToken.fetch_add(1, std::memory_order_relaxed);
    entry->observer = std::move(observer);
    replaceObservers([&](ObserverList& list) { list.push_back(entry); });
    return entry->token;
}

void ParameterNode::removeParameterObserver(ParameterObserverToken token) {
    replaceObservers([token](ObserverList& list) {
        std::erase_if(list, [token](const std::shared_ptr<ObserverEntry>& entry) {
            if (entry->token != token) return false;
            entry->active.store(false, std::memory_order_release);
            return true;
        });
    });
}

void ParameterNode::notifyObservers(AUParameterAddress address, AUValue value,
                                    ParameterObserverToken originator) const {
    for (const ParameterNode* node = this; node != nullptr; node = node->parent()) {
        const auto observers = node->observers();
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

AUValue Parameter::value() const {
    if (const auto provider = nearestValueProvider()) return provider(*this);
    return value_.load(std::memory_order_relaxed);
}

void Parameter::setValue(AUValue value, ParameterObserverToken originator) {
    value_.store(value, std::memory_order_relaxed);
    if (const auto observer = nearestValueObserver()) observer(*this, value);
    notifyObservers(address_, value, originator);
}

void Parameter::setValueFromUnit(AUValue value) {
    value_.store(value, std::memory_order_relaxed);
    notifyObservers(address_, value, 0);
}

std::string Parameter::stringFromValue(std::optional<AUValue> value) const {
    if (const auto callback = nearestStringFromValueCallback()) return callback(*this, value);
    const AUValue shown = value.value_or(this->value());
    if (unit_ == ParameterUnit::Indexed && !valueStrings_.empty() && std::isfinite(shown)) {
        const double index = std::round(static_cast<double>(shown) - static_cast<double>(minValue_));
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
        if (!child->parent_.compare_exchange_strong(none, this, std::memory_order_acq_rel)) {
            for (const auto& adopted : children_) adopted->parent_.store(nullptr, std::memory_order_release);
            Exception::raise(kInvalidArgumentException,
                             "parameter node \"" + child->identifier() + "\" already belongs to a group");
        }
        children_.push_back(child);
    }
}

ParameterGroup::~ParameterGroup() {
    for (const auto& child : children_) child->parent_.store(nullptr, std::memory_order_release);
}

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
    auto child = valueForKey(keyPath.substr(0, dot));
    if (dot == std::string_view::npos || !child) return child;
    const auto group = std::dynamic_pointer_cast<ParameterGroup>(child);
    return group ? group->valueForKeyPath(keyPath.substr(dot + 1)) : nullptr;
}

ParameterTree::ParameterTree(std::vector<std::shared_ptr<ParameterNode>> children)
    : ParameterGroup("", "", std::move(children)) {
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

std::shared_ptr<Parameter> ParameterTree::parameterWithAddress(AUParameterAddress address) const {
    const auto found = byAddress_.find(address);
    return found == byAddress_.end() ? nullptr : found->second;
}

} // namespace platform
