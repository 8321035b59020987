#pragma once
// A polyphonic node that records the notes reaching its frequency form.

#include <cstdint>
#include <memory>
#include <vector>

#include "Tonewright/Common/Nodes/TWPolyphonicNode.hpp"

namespace kxtest {

/// Overrides only the frequency form, recording what reaches it.
class RecordingInstrument : public TWPolyphonicNode {
public:
    static std::shared_ptr<RecordingInstrument> make() {
        return std::shared_ptr<RecordingInstrument>(new RecordingInstrument());
    }
    void play(std::uint8_t noteNumber, std::uint8_t velocity, double frequency, std::uint8_t channel) override {
        played.push_back({noteNumber, velocity, frequency, channel});
    }
    struct Note {
        std::uint8_t note, velocity;
        double frequency;
        std::uint8_t channel;
    };
    std::vector<Note> played;

private:
    RecordingInstrument() = default;
};

} // namespace kxtest
