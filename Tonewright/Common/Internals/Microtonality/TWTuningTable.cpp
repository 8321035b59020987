/*
 * Spreads a sorted set of ratios over the 128 notes and derives, for each note in reach, the
 * nearest twelve-tone note with its bend and cents. New scales enter through tuningTable, which
 * validates, folds and sorts before it stores. The setters here and the deviation method change
 * one input and then run the same rebuild, so frequencies and dictionaries stay in step.
 */
#include "Tonewright/Common/Internals/Microtonality/TWTuningTable.hpp"

#include <algorithm>
#include <cmath>

#include "Tonewright/Common/Internals/TWLog.hpp"

namespace {

// Rounds toward negative infinity, where C++ division rounds toward zero. Note 59 with middle C at
// 60 and 12 degrees gives -1 / 12 = -1, hence degree 11 of the octave below; plain division would
// give degree -1. b must not be 0.
std::int64_t floorDivide(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

} // namespace

TWTuningTable::TWTuningTable() { equalTemperament(12); }

// MARK: - Fields

void TWTuningTable::setMiddleCNoteNumber(std::uint8_t value) {
    middleCNoteNumber_ = value;
    updateTuningTableFromMasterSet();
}

void TWTuningTable::setMiddleCFrequency(double value) {
    middleCFrequency_ = value;
    updateTuningTableFromMasterSet();
}

void TWTuningTable::setMiddleCOctave(std::int64_t value) {
    middleCOctave_ = value;
    updateTuningTableFromMasterSet();
}

void TWTuningTable::setEtNNPitchBendRangeDown(double cents) {
    etNNPitchBendRangeDown_ = cents;
    updateTuningTableFromMasterSet();
}

void TWTuningTable::setEtNNPitchBendRangeUp(double cents) {
    etNNPitchBendRangeUp_ = cents;
    updateTuningTableFromMasterSet();
}

std::shared_ptr<TWTuningTableETNN> TWTuningTable::etNNPitchBend(std::uint8_t NN) const {
    const auto found = etNNDictionary().find(NN);
    return found == etNNDictionary().end() ? nullptr : found->second;
}

std::shared_ptr<TWTuningTableDelta12ET> TWTuningTable::delta12ET(std::uint8_t NN) const {
    const auto found = delta12ETDictionary().find(NN);
    return found == delta12ETDictionary().end() ? nullptr : found->second;
}

// MARK: - Scales

std::int64_t TWTuningTable::tuningTable(const std::vector<double>& fromFrequencies) {
    if (fromFrequencies.empty()) {
        TWLog("No input frequencies");
        return 0;
    }
    std::vector<double> ratios;
    ratios.reserve(fromFrequencies.size());
    bool invalid = false;
    for (double f : fromFrequencies) {
        // Zero and values that are not finite have no octave; the reduction below would
        // never end for an infinity.
        if (f == 0 || !std::isfinite(f)) {
            invalid = true;
            ratios.push_back(1.0);
            continue;
        }
        // The sign is dropped, then octaves are added or removed: 100 is halved six times to
        // 1.5625, and 0.3 is doubled twice to 1.2.
        double r = std::fabs(f);
        while (r < 1) r = r + r;
        while (r >= 2) r = r * 0.5;
        ratios.push_back(r);
    }
    // Checked after the loop and before masterSet_ is touched, so one bad value rejects the whole
    // list.
    if (invalid) {
        TWLog("Invalid input frequencies");
        return 0;
    }
    // Degrees must ascend for notes to rise in pitch. Duplicates are kept and count as degrees.
    std::sort(ratios.begin(), ratios.end());
    masterSet_ = std::move(ratios);
    updateTuningTableFromMasterSet();
    return static_cast<std::int64_t>(masterSet_.size());
}

std::vector<double> TWTuningTable::masterSetInCents() const {
    std::vector<double> cents;
    cents.reserve(masterSet().size());
    for (double r : masterSet()) cents.push_back(1200.0 * std::log2(r));
    return cents;
}

void TWTuningTable::updateTuningTableFromMasterSet() {
    const auto& ratios = masterSet();
    if (ratios.empty()) {
        TWLog("Empty master set: tuning table unchanged");
        return;
    }
    // Cleared first, so a note that no longer qualifies keeps no entry from the earlier tuning.
    etNNDictionary_.clear();
    delta12ETDictionary_.clear();

    const auto n = static_cast<std::int64_t>(ratios.size());
    const std::int64_t m0 = middleCNoteNumber();
    const double f0 = middleCFrequency();
    const double range = etNNPitchBendRangeUp() - etNNPitchBendRangeDown();
    const double nyquist = NYQUIST();
    for (std::int64_t i = 0; i < midiNoteCount; ++i) {
        // Octave and degree: floor((i − M) / N) and (i − M) modulo N.
        const std::int64_t octave = floorDivide(i - m0, n);
        const std::int64_t degree = (i - m0) - octave * n;
        double f = std::exp2(static_cast<double>(octave)) * ratios[static_cast<std::size_t>(degree)] * f0;
        if (f <= 0) f = 0;
        if (f > nyquist) f = nyquist;
        tableData_[static_cast<std::size_t>(i)] = f;
        // Also skips NaN, which fails every comparison.
        if (!(f > 0)) continue;

        // The pitch as a fractional twelve-tone note number. For ratio 1.25 on middle C at 60 it
        // is about 63.863.
        const double m = 12.0 * std::log2(f / f0) + static_cast<double>(m0);
        if (!(m >= 0 && m < 128)) continue;
        auto nn = static_cast<std::int64_t>(m);
        double c = (m - static_cast<double>(nn)) * 100.0;
        // Moves to the nearer note: 63 plus 86.31 cents becomes 64 minus 13.69. Note 127 has no
        // upper neighbour and keeps its cents.
        if (nn < 127 && c >= 50) {
            nn += 1;
            c -= 100;
        }
        const double q = c / range;
        // A range of zero width reaches no note (and would give no bend value at all).
        if (!std::isfinite(q) || std::fabs(q) > 0.5) continue;
        // Maps q from -0.5…0.5 to the bend range and truncates. With the default width of 100,
        // -13.69 cents gives 0.3631 * 16383, so 5949; no deviation gives 8191.
        const auto bend = static_cast<std::int64_t>(pitchBendLow_ + (q + 0.5) * (pitchBendHigh_ - pitchBendLow_));
        const auto key = static_cast<std::uint8_t>(i);
        etNNDictionary_[key] = std::make_shared<TWTuningTableETNN>(static_cast<std::uint8_t>(nn), bend);
        delta12ETDictionary_[key] = std::make_shared<TWTuningTableDelta12ET>(static_cast<std::uint8_t>(nn), c);
    }
}

void TWTuningTable::tuning12ETDeviation(const std::vector<double>& centsArray) {
    if (centsArray.size() != 12) {
        TWLog("user error: centsArray must have 12 elements");
        return;
    }
    equalTemperament(12);
    // Scales the stored degrees in place without folding or sorting, so element k still belongs to
    // degree k even if it passes a neighbour. The second rebuild is needed because these writes
    // alone do not update the table.
    for (std::size_t k = 0; k < 12; ++k) masterSet_[k] = masterSet_[k] * std::exp2(centsArray[k] / 1200.0);
    updateTuningTableFromMasterSet();
}
