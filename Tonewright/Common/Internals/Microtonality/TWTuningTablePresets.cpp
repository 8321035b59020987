// Ready-made scales and scale builders; each hands its list to tuningTable(fromFrequencies).
#include <algorithm>
#include <cmath>

#include "Tonewright/Common/Internals/Microtonality/TWTuningTable.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"

// MARK: - Equal temperaments

std::int64_t TWTuningTable::equalTemperament(std::int64_t notesPerOctave) {
    // A negative count must be refused before the reserve below: cast to std::size_t it would turn
    // into a huge size and the reserve would throw. Zero passes, adds no ratio, and returns 0
    // after handing over an empty list.
    if (notesPerOctave < 0) {
        TWLog("Invalid number of notes per octave:", notesPerOctave);
        return 0;
    }
    std::vector<double> ratios;
    ratios.reserve(static_cast<std::size_t>(notesPerOctave));
    for (std::int64_t k = 0; k < notesPerOctave; ++k) {
        // Step k of N lies at 2^(k/N), so the list starts at 1 and stops short of the octave 2.
        // With N = 12, k = 7 gives 2^(7/12), about 1.498.
        ratios.push_back(std::exp2(static_cast<double>(k) / static_cast<double>(notesPerOctave)));
    }
    tuningTable(ratios);
    return notesPerOctave;
}

std::int64_t TWTuningTable::defaultTuning() { return equalTemperament(12); }

std::int64_t TWTuningTable::twelveToneEqualTemperament() { return defaultTuning(); }

std::int64_t TWTuningTable::thirtyOneEqualTemperament() { return equalTemperament(31); }

// MARK: - Combination-product sets

std::int64_t TWTuningTable::hexany(double A, double B, double C, double D) {
    // The six products of two different factors: 1, 3, 5, 7 gives 3, 5, 7, 15, 21, 35. The result
    // is the number of products, so equal ones count too, whatever tuningTable returns.
    tuningTable({A * B, A * C, A * D, B * C, B * D, C * D});
    return 6;
}

std::int64_t TWTuningTable::majorTetrany(double A, double B, double C, double D) {
    tuningTable({A, B, C, D});
    return 4;
}

std::int64_t TWTuningTable::minorTetrany(double A, double B, double C, double D) {
    // Each product leaves out one factor, which makes it A*B*C*D divided by that factor: 1, 3, 5,
    // 7 gives 15, 21, 35, 105, or 105 over 7, 5, 3, 1.
    tuningTable({A * B * C, A * B * D, A * C * D, B * C * D});
    return 4;
}

// MARK: - Presets

std::int64_t TWTuningTable::khiasmos22Indian() {
    tuningTable({1.0 / 1, 256.0 / 243, 16.0 / 15, 10.0 / 9, 9.0 / 8, 32.0 / 27, 6.0 / 5, 5.0 / 4,
                 81.0 / 64, 4.0 / 3, 27.0 / 20, 45.0 / 32, 729.0 / 512, 3.0 / 2, 128.0 / 81, 8.0 / 5,
                 5.0 / 3, 27.0 / 16, 16.0 / 9, 9.0 / 5, 15.0 / 8, 243.0 / 128});
    return 22;
}

std::int64_t TWTuningTable::presetRecurrenceRelation01() { return tuningTable({1, 34, 5, 21, 3, 13, 55}); }

std::int64_t TWTuningTable::presetHighlandBagPipes() { return tuningTable({32, 36, 39, 171, 48, 52, 57}); }

std::int64_t TWTuningTable::presetDiaphonicTetrachord() {
    return tuningTable({1.0 / 1, 27.0 / 26, 9.0 / 8, 4.0 / 3, 18.0 / 13, 3.0 / 2, 27.0 / 16});
}

// MARK: - Persian-17 North Indian

const std::vector<double>& TWTuningTable::persian17NorthIndianMasterSet() {
    // Built on the first call and kept for the process, so the returned reference stays valid. The
    // presets pick by position: a ratio inserted or moved here retunes the presets that use the
    // places after it.
    static const std::vector<double> ratios = {
        1.0 / 1,    135.0 / 128, 10.0 / 9,  9.0 / 8,    1215.0 / 1024, 5.0 / 4,  81.0 / 64,
        4.0 / 3,    45.0 / 32,   729.0 / 512, 3.0 / 2,  405.0 / 256,   5.0 / 3,  27.0 / 16,
        16.0 / 9,   15.0 / 8,    243.0 / 128,
    };
    return ratios;
}

// Picks ratios from the master set by position, in the order given. The lookup is unchecked, so an
// index has to lie in 0…16. The result counts the indices, not what tuningTable returns.
std::int64_t TWTuningTable::presetPersian17NorthIndian(std::initializer_list<int> indices) {
    const auto& master = persian17NorthIndianMasterSet();
    std::vector<double> ratios;
    ratios.reserve(indices.size());
    for (int index : indices) ratios.push_back(master[static_cast<std::size_t>(index)]);
    tuningTable(ratios);
    return static_cast<std::int64_t>(indices.size());
}

std::int64_t TWTuningTable::presetPersian17NorthIndian00_17() {
    return presetPersian17NorthIndian({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
}
// The indices 0, 3, 5, 8, 10, 12, 15 select 1/1, 9/8, 5/4, 45/32, 3/2, 5/3 and 15/8.
std::int64_t TWTuningTable::presetPersian17NorthIndian01Kalyan() { return presetPersian17NorthIndian({0, 3, 5, 8, 10, 12, 15}); }
std::int64_t TWTuningTable::presetPersian17NorthIndian02Bilawal() { return presetPersian17NorthIndian({0, 3, 5, 7, 10, 13, 15}); }
std::int64_t TWTuningTable::presetPersian17NorthIndian03Khamaj() { return presetPersian17NorthIndian({0, 3, 5, 7, 10, 12, 14}); }
std::int64_t TWTuningTable::presetPersian17NorthIndian04KafiOld() { return presetPersian17NorthIndian({0, 2, 4, 7, 10, 12, 14}); }
std::int64_t TWTuningTable::presetPersian17NorthIndian05Kafi() { return presetPersian17NorthIndian({0, 3, 4, 7, 10, 13, 14}); }
std::int64_t TWTuningTable::presetPersian17NorthIndian06Asawari() { return presetPersian17NorthIndian({0, 3, 4, 7, 10, 11, 14}); }
std::int64_t TWTuningTable::presetPersian17NorthIndian07Bhairavi() { return presetPersian17NorthIndian({0, 1, 4, 7, 10, 11, 14}); }
std::int64_t TWTuningTable::presetPersian17NorthIndian08Marwa() { return presetPersian17NorthIndian({0, 1, 5, 8, 10, 12, 15}); }
std::int64_t TWTuningTable::presetPersian17NorthIndian09Purvi() { return presetPersian17NorthIndian({0, 1, 5, 8, 10, 11, 15}); }
std::int64_t TWTuningTable::presetPersian17NorthIndian10Lalit2() { return presetPersian17NorthIndian({0, 1, 5, 7, 8, 12, 15}); }
std::int64_t TWTuningTable::presetPersian17NorthIndian11Todi() { return presetPersian17NorthIndian({0, 1, 4, 8, 10, 11, 15}); }
std::int64_t TWTuningTable::presetPersian17NorthIndian12Lalit() { return presetPersian17NorthIndian({0, 1, 5, 7, 8, 11, 15}); }
std::int64_t TWTuningTable::presetPersian17NorthIndian13NoName() { return presetPersian17NorthIndian({0, 1, 4, 8, 10, 11, 14}); }
std::int64_t TWTuningTable::presetPersian17NorthIndian14AnandBhairav() { return presetPersian17NorthIndian({0, 1, 5, 7, 10, 12, 15}); }
std::int64_t TWTuningTable::presetPersian17NorthIndian15Bhairav() { return presetPersian17NorthIndian({0, 1, 5, 7, 10, 11, 15}); }
std::int64_t TWTuningTable::presetPersian17NorthIndian16JogiyaTodi() { return presetPersian17NorthIndian({0, 1, 4, 7, 10, 11, 15}); }
std::int64_t TWTuningTable::presetPersian17NorthIndian17Madhubanti() { return presetPersian17NorthIndian({0, 3, 4, 8, 10, 12, 15}); }
std::int64_t TWTuningTable::presetPersian17NorthIndian18NatBhairav() { return presetPersian17NorthIndian({0, 3, 5, 7, 10, 11, 15}); }
std::int64_t TWTuningTable::presetPersian17NorthIndian19AhirBhairav() { return presetPersian17NorthIndian({0, 1, 5, 7, 10, 12, 14}); }
std::int64_t TWTuningTable::presetPersian17NorthIndian20ChandraKanada() { return presetPersian17NorthIndian({0, 3, 4, 7, 10, 11, 15}); }
std::int64_t TWTuningTable::presetPersian17NorthIndian21BasantMukhari() { return presetPersian17NorthIndian({0, 1, 5, 7, 10, 11, 14}); }
std::int64_t TWTuningTable::presetPersian17NorthIndian22Champakali() { return presetPersian17NorthIndian({0, 3, 6, 8, 10, 13, 14}); }
std::int64_t TWTuningTable::presetPersian17NorthIndian23Patdeep() { return presetPersian17NorthIndian({0, 3, 4, 7, 10, 13, 15}); }
std::int64_t TWTuningTable::presetPersian17NorthIndian24MohanKauns() { return presetPersian17NorthIndian({0, 3, 5, 7, 10, 11, 14}); }
std::int64_t TWTuningTable::presetPersian17NorthIndian25Parameswari() { return presetPersian17NorthIndian({0, 1, 4, 7, 10, 12, 14}); }

// MARK: - Moment of symmetry

std::int64_t TWTuningTable::momentOfSymmetry(double generator, std::int64_t level, std::int64_t murchana) {
    // Seven steps give at most 21 notes, since the denominators can grow no faster than 1, 2, 3,
    // 5, 8, 13, 21.
    level = std::clamp<std::int64_t>(level, 0, 7);
    // NaN has to be caught here: it compares false with everything, so both range checks below
    // would let it through and the sort would get values it cannot order.
    if (std::isnan(generator)) {
        TWLog("momentOfSymmetry: the generator is not a number; tuning table unchanged");
        return 0;
    }
    if (generator < 0) generator = 0;
    if (generator > 1) generator = 1;

    // The Stern–Brocot walk toward the generator; the last mediant's denominator is the size.
    std::int64_t leftNumerator = 0, leftDenominator = 1, rightNumerator = 1, rightDenominator = 0;
    std::int64_t n = 0;
    for (std::int64_t step = 0; step < level; ++step) {
        // For a generator of 0.585 the mediants are 1/1, 1/2, 2/3, 3/5, 4/7, 7/12: level 5 ends
        // with 7 notes, level 6 with 12.
        const std::int64_t numerator = leftNumerator + rightNumerator;
        const std::int64_t denominator = leftDenominator + rightDenominator;
        // A mediant equal to the generator becomes the right bound and the walk goes on: 0.5 gives
        // 1/1, 1/2, 1/3, 2/5, so level 4 has 5 notes.
        if (static_cast<double>(numerator) / static_cast<double>(denominator) < generator) {
            leftNumerator = numerator;
            leftDenominator = denominator;
        } else {
            rightNumerator = numerator;
            rightDenominator = denominator;
        }
        n = denominator;
    }
    if (n <= 0) {
        TWLog("momentOfSymmetry: level", level, "gives no notes; tuning table unchanged");
        return 0;
    }

    std::vector<double> degrees;
    degrees.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const double x = generator * static_cast<double>(i);
        // Dropping the whole octaves puts the degree in [1, 2): with 0.585, i = 2 gives 1.17, then
        // 0.17, then about 1.125.
        degrees.push_back(std::exp2(x - std::trunc(x)));
    }
    // murchana counts in generator order, before the sort: with 0.585, 1 picks the degree near
    // 1.5. Values outside 0…n - 1 take the nearest end.
    const double tonic = degrees[static_cast<std::size_t>(std::clamp<std::int64_t>(murchana, 0, n - 1))];
    std::vector<double> scale;
    scale.reserve(degrees.size());
    for (double s : degrees) {
        // Dividing by the tonic makes that degree 1 and can push others below 1; 1.125 / 1.5 =
        // 0.75 is doubled back to 1.5.
        double r = s / tonic;
        while (r < 1) r = r + r;
        while (r >= 2) r = r * 0.5;
        scale.push_back(r);
    }
    std::sort(scale.begin(), scale.end());
    tuningTable(scale);
    return n;
}
