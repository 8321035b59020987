/*
 * Fills the default table from a formula and keeps single-note access within its 128 entries.
 */
#include "Tonewright/Common/Internals/Microtonality/TWTuningTableBase.hpp"

#include <cmath>

#include "Tonewright/Common/Internals/TWSettings.hpp"

double TWTuningTableBase::NYQUIST() {
    static const double nyquist = TWSettings::audioFormat().sampleRate() * 0.5;
    return nyquist;
}

TWTuningTableBase::TWTuningTableBase() {
    tableData_.fill(1.0);
    for (std::int64_t n = 0; n < midiNoteCount; ++n) {
        // Twelve notes double the frequency: n = 81 gives 2^(12/12) * 440 = 880 Hz, n = 57 gives
        // 220 Hz.
        tableData_[static_cast<std::size_t>(n)] = std::pow(2.0, static_cast<double>(n - 69) / 12.0) * 440.0;
    }
}

double TWTuningTableBase::frequency(std::uint8_t forNoteNumber) const {
    if (forNoteNumber >= midiNoteCount) return 0;
    return tableData()[forNoteNumber];
}

void TWTuningTableBase::setFrequency(double frequency, std::uint8_t at) {
    if (at >= midiNoteCount) return;
    tableData_[at] = frequency;
}
