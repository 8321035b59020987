#pragma once
// One adjustable value of the instrument as the app sees it: its BaseParameter, the platform
// parameter the conductor's tree publishes (whose value is the current value), the MIDI
// controllers learned for it and an optional default override.
//
// Threads: `param`, the identifier and the base parameter are fixed once constructed and read
// from any thread. The learned controllers are changed by MIDI learn (main thread) while the MIDI
// queue and the render thread read them: each change publishes a whole new immutable list (the
// numbers in order and their bit set) through one atomic pointer. Readers take no lock and
// allocate nothing; they count themselves in while they hold the list, and a replaced list is
// freed by a later change (or the destructor) once no reader is counted.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"

namespace platform {
class Parameter;
} // namespace platform

class InstrumentParameter {
public:
    static constexpr const char* identifierPrefix = "zindle";

    /// Made with the parameter's default value.
    explicit InstrumentParameter(BaseParameter baseParameter);
    /// Made with `value` (not clamped).
    InstrumentParameter(BaseParameter baseParameter, float value);
    ~InstrumentParameter();
    InstrumentParameter(const InstrumentParameter&) = delete;
    InstrumentParameter& operator=(const InstrumentParameter&) = delete;

    BaseParameter baseParameter() const { return baseParameter_; }
    /// "zindle" followed by the base parameter's key.
    const std::string& identifier() const { return identifier_; }
    /// The platform parameter: maximum 10000 and unit indexed at addresses 5, 6, 185 and 186,
    /// else maximum 1 and unit generic; flags readable, writable, rampable.
    const std::shared_ptr<platform::Parameter>& param() const { return param_; }
    /// Makes a new platform parameter with `value` (not clamped) and replaces the old one.
    /// Construction only: nothing else may hold the old one yet.
    void makeParameter(float value);

    /// The instrument's uid; written once by the conductor before the tree is made.
    const std::string& instrumentID() const { return instrumentID_; }
    void setInstrumentID(std::string uid) { instrumentID_ = std::move(uid); }

    std::optional<float> defaultOverride() const { return defaultOverride_; }
    void setDefaultOverride(std::optional<float> value) { defaultOverride_ = value; }

    /// The learned controller numbers in the order they were learned (a copy).
    std::vector<std::uint8_t> midiControllers() const;
    /// Each of these publishes a whole new list; writers are serialised among themselves.
    void setMidiControllers(std::vector<std::uint8_t> controllers);
    void addMidiController(std::uint8_t controller);
    void removeAllMidiControllers();
    /// Lock-free and allocation-free; any thread.
    bool hasMidiController(std::uint8_t controller) const noexcept;
    /// Calls `visit` with the numbers of one published list, whole, in learned order. Lock-free
    /// and allocation-free; any thread. The span is valid only during the call.
    template <typename Visit>
    void visitMidiControllers(Visit&& visit) const {
        const ControllerReader reader(*this);
        visit(std::span<const std::uint8_t>(reader.list().numbers));
    }

private:
    struct ControllerList {
        std::vector<std::uint8_t> numbers;
        std::array<std::uint64_t, 4> bits{};
    };

    /// Counts a reader in for its lifetime and gives the list published last.
    class ControllerReader {
    public:
        explicit ControllerReader(const InstrumentParameter& owner) noexcept : owner_(owner) {
            owner_.controllerReaders_.fetch_add(1, std::memory_order_seq_cst);
            list_ = owner_.controllers_.load(std::memory_order_seq_cst);
        }
        ~ControllerReader() { owner_.controllerReaders_.fetch_sub(1, std::memory_order_release); }
        ControllerReader(const ControllerReader&) = delete;
        ControllerReader& operator=(const ControllerReader&) = delete;
        const ControllerList& list() const noexcept { return *list_; }

    private:
        const InstrumentParameter& owner_;
        const ControllerList* list_ = nullptr;
    };

    /// Publishes `controllers` as the new list; the caller holds controllersWriter_.
    void publishControllers(std::vector<std::uint8_t> controllers);

    BaseParameter baseParameter_;
    std::string identifier_;
    std::string instrumentID_;
    std::optional<float> defaultOverride_;
    std::shared_ptr<platform::Parameter> param_;
    std::atomic<const ControllerList*> controllers_{nullptr};
    mutable std::atomic<std::uint32_t> controllerReaders_{0};
    // Writers only: serialises changes and guards the replaced lists not yet freed.
    std::mutex controllersWriter_;
    std::vector<std::unique_ptr<const ControllerList>> retiredControllers_;
};
