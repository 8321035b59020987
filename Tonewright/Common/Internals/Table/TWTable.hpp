#pragma once
// Single-cycle wave tables: 32-bit float values, a phase (a fraction of the length) and the shape
// the table was made as.
//
//   auto table = std::make_shared<TWTable>(TWTableType::sine, 0.0f, 4096);
//   table->sawtooth(64, true);   // band-limited series in place
//   table->normalize();
//
// Broken caller preconditions (a negative count, an index or range outside the table, a harmonic
// count below 1, a NaN phase, a shorter table given to msd, a negative pulse period) throw
// std::invalid_argument or std::out_of_range and leave the table as it was. A table is not safe
// for concurrent mutation: build it on one thread, then hand it on.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TWAudioFile;

/// The shapes a table is made as; raw values 0…12.
class TWTableType {
public:
    enum Value : std::int64_t {
        sine = 0,
        triangle = 1,
        square = 2,
        sawtooth = 3,
        reverseSawtooth = 4,
        positiveSine = 5,
        positiveTriangle = 6,
        positiveSquare = 7,
        positiveSawtooth = 8,
        positiveReverseSawtooth = 9,
        zero = 10,
        custom = 11,
        random = 12,
    };
    constexpr TWTableType(Value value) : value_(value) {}
    /// Nothing for raw values outside 0…12.
    static std::optional<TWTableType> fromRawValue(std::int64_t rawValue);
    /// Every case in raw-value order.
    static const std::array<TWTableType, 13>& allCases();

    constexpr std::int64_t rawValue() const { return value_; }
    constexpr Value value() const { return value_; }
    friend constexpr bool operator==(TWTableType, TWTableType) = default;

private:
    Value value_;
};

class TWTable {
public:
    /// A fill's top frequency and the number of harmonics below the limit.
    using HarmonicRange = std::vector<std::pair<double, std::int64_t>>;
    struct MinMax {
        float min;
        float max;
        float absMax;
    };

    /// `count` values filled as `type`; the phase is stored as given.
    explicit TWTable(TWTableType type, float phase = 0, std::int64_t count = 4096);
    /// These values, recorded as custom.
    TWTable(std::vector<float> content, float phase);
    /// The file's first channel (its frame count of values), phase 0, recorded as sine; a sine
    /// of that length when the samples are not floats. A first channel shorter than the frame
    /// count (a truncated file), or none, gives an empty table and a log line.
    explicit TWTable(TWAudioFile& file);

    // MARK: Values

    const std::vector<float>& content() const { return content_; }
    float phase() const { return phase_; }
    /// Stores the value clamped into 0…1 (NaN unchanged).
    void setPhase(float phase);
    TWTableType type() const { return type_; }
    std::int64_t count() const { return static_cast<std::int64_t>(content_.size()); }
    /// The phase in samples, truncated toward zero.
    std::int64_t phaseOffset() const;

    // MARK: Collection access

    std::int64_t startIndex() const { return 0; }
    std::int64_t endIndex() const { return count(); }
    std::int64_t index(std::int64_t after) const;
    std::int64_t indexBefore(std::int64_t index) const;
    void formIndex(std::int64_t& after) const;
    std::int64_t index(std::int64_t index, std::int64_t offsetBy) const;
    std::int64_t distance(std::int64_t from, std::int64_t to) const;
    std::vector<float>::const_iterator begin() const { return content_.begin(); }
    std::vector<float>::const_iterator end() const { return content_.end(); }

    float operator[](std::int64_t index) const;
    float& operator[](std::int64_t index);
    /// The values of the half-open range from…to.
    std::vector<float> values(std::int64_t from, std::int64_t to) const;
    /// Replaces the values of from…to by `values`; the count changes with the lengths.
    void replaceValues(std::int64_t from, std::int64_t to, std::span<const float> values);
    void swapAt(std::int64_t i, std::int64_t j);
    /// Moves the values that satisfy the predicate behind the others; returns the index of the
    /// first of them.
    std::int64_t partition(const std::function<bool(float)>& belongsInSecondPartition);

    // MARK: Additive synthesis

    /// Adds a band-limited sawtooth, square or triangle series (phase reset to 0; values
    /// cleared first when `clear` is set). Not normalised.
    void sawtooth(std::int64_t harmonicCount, bool clear);
    void square(std::int64_t harmonicCount, bool clear);
    void triangle(std::int64_t harmonicCount, bool clear);
    /// Replaces the values by a band-limited pulse of duty cycle `period`.
    void pwm(std::int64_t harmonicCount, float period);

    // MARK: Statistics and transforms

    MinMax minMax() const;
    /// Scales the largest magnitude to 1 when it is above 0.000001; logs either way.
    void normalize();
    void reverse();
    void invert();
    /// sqrt of the summed squared differences, divided by count.
    float msd(const TWTable& t) const;

    /// Steps a harmonic pitch plan may take from its root to 22050 Hz (2^20; each step adds at
    /// most one pair).
    static constexpr std::int64_t maxHarmonicPlanSteps = std::int64_t{1} << 20;
    /// Harmonic counts of octave-spaced tables from the root up to 22050 Hz. An empty list for
    /// a root not below 22050, and (logged) for a step or root that is not positive and for a
    /// step so small that the walk would take more than maxHarmonicPlanSteps steps.
    static HarmonicRange harmonicPitchRange(double rootFrequency, double octaveStepSize);
    /// The same for `wavetableCount` frequencies spread evenly from f0 to f1.
    static HarmonicRange harmonicFrequencyRange(double f0, double f1, std::int64_t wavetableCount);

    // MARK: Audio files

    /// The first channel of the file at `url` as a table (phase 0, recorded as sine). None, with
    /// a log line, when the file cannot be opened or its first channel is missing or shorter
    /// than its frame count; none when its samples are not floats.
    static std::shared_ptr<TWTable> fromAudioFile(const std::filesystem::path& url);
    /// Writes the values as a one-channel file "<name>.caf" of the framework's format in the
    /// temporary folder. Throws the file layer's error (logging "cannot write to <name>"), also
    /// for a name that would leave the folder.
    void writeToAudioFile(const std::string& name) const;

    // MARK: Coding

    /// JSON object with "content", "phase" and "type" in that order. Throws platform::Error
    /// for values JSON cannot hold (NaN, infinities).
    std::string encode() const;
    /// Reads what encode writes, unclamped and without refilling; throws platform::Error at the
    /// first missing key or value of the wrong kind.
    static std::shared_ptr<TWTable> decode(std::string_view json);

    // MARK: Fills

    void fillTriangleWave();
    void fillSquareWave();
    void fillPositiveTriangleWave();
    void fillPositiveSquareWave();
    void fillPositiveSineWave();
    void fillZero();
    /// Runs of equal random values in −1…1, each minimumHold…maximumHold values long.
    void fillRandom(std::int64_t minimumHold, std::int64_t maximumHold);

private:
    TWTable(std::vector<float> content, float phase, TWTableType type);
    void addSeries(std::int64_t harmonicCount, bool clear, float (*coefficient)(std::int64_t));
    void checkIndex(std::int64_t index) const;
    void checkRange(std::int64_t from, std::int64_t to) const;

    std::vector<float> content_;
    float phase_;
    TWTableType type_;
};
