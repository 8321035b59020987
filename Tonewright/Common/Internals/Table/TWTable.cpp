/*
 * Builds, edits and serialises tables of float samples that hold one cycle of a waveform. The
 * constructor sizes the content and fills it by type; the periodic fills take their place in the
 * cycle from the index plus the phase offset. The content is computed only when a fill runs, so a
 * later change of phase leaves the samples alone until another fill is called. Element and range
 * access is checked and throws instead of leaving the content. Decoding takes the stored samples
 * as they are, without filling.
 */
#include "Tonewright/Common/Internals/Table/TWTable.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/NumberText.hpp"

namespace {

constexpr double kTwoPi = 6.2831853; // the fills' constant, not 2π to full precision

std::int64_t checkedAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // Signed overflow is undefined in C++, so the builtin detects it and the caller gets an
    // exception instead of a wrapped index.
    if (__builtin_add_overflow(a, b, &sum)) throw std::overflow_error("TWTable: index arithmetic overflows");
    return sum;
}

// k = i + o and its remainder by N, the remainder taking the sign of k.
struct Position {
    std::int64_t k;
    std::int64_t m;
};

// n must not be zero. The callers keep to this by calling from loops that do not run for an empty
// table. For i = 3, offset 2 and n = 4, k is 5 and m is 1.
Position position(std::int64_t i, std::int64_t offset, std::int64_t n) {
    const std::int64_t k = checkedAdd(i, offset);
    return {k, k % n};
}

// A number rounded to single precision, then widened again.
double single(std::int64_t value) { return static_cast<double>(static_cast<float>(value)); }

// Uniform draws from the kernel's cryptographically secure generator.
std::uint64_t secureRandom64() {
    std::uint64_t value = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    std::size_t filled = 0;
    while (filled < sizeof value) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // carries on from the bytes already filled.
        const ssize_t got = getrandom(bytes + filled, sizeof value - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("TWTable: the system random-number generator failed");
        }
        filled += static_cast<std::size_t>(got);
    }
    return value;
}

// Uniform in 0…bound, both ends included, without modulo bias.
std::uint64_t secureUniform(std::uint64_t bound) {
    // Adding 1 to the largest bound would wrap the range to 0 and make the remainder below a
    // division by zero. Each 64-bit draw already fits that bound.
    if (bound == std::numeric_limits<std::uint64_t>::max()) return secureRandom64();
    const std::uint64_t range = bound + 1;
    // The limit is a multiple of the range, so below it each remainder occurs equally often, and
    // draws at or above it are repeated. For bound 2 the range is 3, which divides 2^64 − 1, so
    // only the largest draw is thrown away.
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % range;
    std::uint64_t draw = 0;
    do {
        draw = secureRandom64();
    } while (draw >= limit);
    return draw % range;
}

// Does not return, so decode() can use a looked-up value straight after its check.
[[noreturn]] void decodingFailure(const std::string& reason) {
    throw platform::Error("NSCocoaErrorDomain", 4864,
                          {{platform::kLocalizedDescriptionKey,
                            std::string("The data couldn't be read because it isn't in the correct format.")},
                           {platform::kLocalizedFailureReasonErrorKey, reason}});
}

// A JSON number as a float; fails for other kinds and for numbers a float cannot hold.
float decodeFloat(const nlohmann::json& value, const std::string& what) {
    if (!value.is_number()) decodingFailure("Expected a number for " + what + ".");
    const double number = value.get<double>();
    // Converting a finite double beyond the float range is undefined, so 1e39 is refused here.
    // Digits beyond single precision are merely rounded.
    if (std::isfinite(number) && std::fabs(number) > std::numeric_limits<float>::max()) {
        decodingFailure("The number for " + what + " does not fit in a 32-bit float.");
    }
    return static_cast<float>(number);
}

} // namespace

// MARK: - TWTableType

std::optional<TWTableType> TWTableType::fromRawValue(std::int64_t rawValue) {
    if (rawValue < 0 || rawValue > 12) return std::nullopt;
    return TWTableType(static_cast<Value>(rawValue));
}

const std::array<TWTableType, 13>& TWTableType::allCases() {
    static const std::array<TWTableType, 13> cases = {
        sine, triangle, square, sawtooth, reverseSawtooth, positiveSine, positiveTriangle,
        positiveSquare, positiveSawtooth, positiveReverseSawtooth, zero, custom, random,
    };
    return cases;
}

// MARK: - Construction

TWTable::TWTable(std::vector<float> content, float phase, TWTableType type)
    : content_(std::move(content)), phase_(phase), type_(type) {}

TWTable::TWTable(std::vector<float> content, float phase) : TWTable(std::move(content), phase, TWTableType::custom) {}

TWTable::TWTable(TWTableType type, float phase, std::int64_t count) : phase_(phase), type_(type) {
    if (count < 0) throw std::invalid_argument("TWTable: negative count");
    // Sized before phaseOffset() and the fills, which work from count(). The zeros are also the
    // final content of a custom table. The phase is stored as given, without the clamping in
    // setPhase(), so the offset may be negative or longer than the table.
    content_.assign(static_cast<std::size_t>(count), 0.0f);
    const std::int64_t n = count;
    const std::int64_t o = phaseOffset();
    const double nf = single(n);

    switch (type.value()) {
    case TWTableType::sine:
    case TWTableType::positiveSine:
        for (std::int64_t i = 0; i < n; ++i) {
            // Uses k and not the remainder, because the sine repeats by itself. Four samples at
            // phase 0 come out as about 0, 1, 0, −1, or 0.5, 1, 0.5, 0 in the positive form.
            const double value = std::sin(single(position(i, o, n).k) * kTwoPi / nf);
            content_[static_cast<std::size_t>(i)] =
                static_cast<float>(type == TWTableType::sine ? value : value * 0.5 + 0.5);
        }
        break;
    case TWTableType::triangle: fillTriangleWave(); break;
    case TWTableType::square: fillSquareWave(); break;
    case TWTableType::sawtooth:
    case TWTableType::reverseSawtooth:
        for (std::int64_t i = 0; i < n; ++i) {
            // Four samples at phase 0 give −1, −0.5, 0, 0.5, and the reverse form 1, 0.5, 0, −0.5.
            // The end value is left out because the next cycle starts with the jump. With an
            // offset of 1 the rising form becomes −0.5, 0, 0.5, −1.
            const double ramp = 2.0 * single(position(i, o, n).m) / nf;
            content_[static_cast<std::size_t>(i)] =
                static_cast<float>(type == TWTableType::sawtooth ? ramp - 1.0 : 1.0 - ramp);
        }
        break;
    case TWTableType::positiveTriangle: fillPositiveTriangleWave(); break;
    case TWTableType::positiveSquare: fillPositiveSquareWave(); break;
    case TWTableType::positiveSawtooth:
    case TWTableType::positiveReverseSawtooth:
        for (std::int64_t i = 0; i < n; ++i) {
            // Worked out in single precision, unlike the bipolar ramp above. Four samples at phase
            // 0 give 0, 0.25, 0.5, 0.75, or 1, 0.75, 0.5, 0.25 reversed.
            const float ramp = static_cast<float>(position(i, o, n).m) / static_cast<float>(n);
            content_[static_cast<std::size_t>(i)] = type == TWTableType::positiveSawtooth ? ramp : 1.0f - ramp;
        }
        break;
    case TWTableType::zero: fillZero(); break;
    case TWTableType::custom: break;
    case TWTableType::random: fillRandom(50, 256); break;
    }
}

// MARK: - Values

void TWTable::setPhase(float phase) {
    // A NaN fails both comparisons and is stored; the next phaseOffset() then throws for it.
    if (phase <= 0) phase_ = 0;
    else if (phase > 1) phase_ = 1;
    else phase_ = phase; // also NaN
}

std::int64_t TWTable::phaseOffset() const {
    // The cast below drops the fraction: phase 0.3 with 4 samples is 1.2 and gives 1. Phase 1
    // gives the whole count, whose remainder is 0, so the shape is that of phase 0. The range
    // check has to come before the cast, which is undefined for values that do not fit.
    const double offset = static_cast<double>(phase_) * static_cast<double>(count());
    // 2^63 is the first double outside the 64-bit range.
    if (!std::isfinite(offset) || offset >= 9223372036854775808.0 || offset < -9223372036854775808.0) {
        throw std::invalid_argument("TWTable: the phase offset is not a 64-bit integer");
    }
    return static_cast<std::int64_t>(offset);
}

// MARK: - Collection access

std::int64_t TWTable::index(std::int64_t after) const { return checkedAdd(after, 1); }
// Stepping checks for overflow only, so −1 or an index past the end can come out. The table's
// bounds are tested when the index is used.
std::int64_t TWTable::indexBefore(std::int64_t index) const { return checkedAdd(index, -1); }
void TWTable::formIndex(std::int64_t& after) const { after = checkedAdd(after, 1); }
std::int64_t TWTable::index(std::int64_t index, std::int64_t offsetBy) const { return checkedAdd(index, offsetBy); }

std::int64_t TWTable::distance(std::int64_t from, std::int64_t to) const {
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(to, from, &difference)) throw std::overflow_error("TWTable: distance overflows");
    return difference;
}

void TWTable::checkIndex(std::int64_t index) const {
    if (index < 0 || index >= count()) throw std::out_of_range("TWTable: index outside the table");
}

void TWTable::checkRange(std::int64_t from, std::int64_t to) const {
    // The end is exclusive, so to may equal count(), and from == to is a valid empty range, even
    // at the very end.
    if (from < 0 || to < from || to > count()) throw std::out_of_range("TWTable: range outside the table");
}

float TWTable::operator[](std::int64_t index) const {
    checkIndex(index);
    return content_[static_cast<std::size_t>(index)];
}

float& TWTable::operator[](std::int64_t index) {
    checkIndex(index);
    return content_[static_cast<std::size_t>(index)];
}

std::vector<float> TWTable::values(std::int64_t from, std::int64_t to) const {
    checkRange(from, to);
    return {content_.begin() + from, content_.begin() + to};
}

void TWTable::replaceValues(std::int64_t from, std::int64_t to, std::span<const float> values) {
    checkRange(from, to);
    // Copy first: the values may come from this table.
    const std::vector<float> replacement(values.begin(), values.end());
    // The range check and the copy are done before the content changes. The new values may differ
    // in number from the old: putting 5 in place of 2 makes the table 3 longer. The begin() calls
    // are repeated because erasing and inserting can invalidate iterators.
    content_.erase(content_.begin() + from, content_.begin() + to);
    content_.insert(content_.begin() + from, replacement.begin(), replacement.end());
}

void TWTable::swapAt(std::int64_t i, std::int64_t j) {
    checkIndex(i);
    // Both indices are checked before the swap, so a bad second one leaves the table unchanged.
    checkIndex(j);
    std::swap(content_[static_cast<std::size_t>(i)], content_[static_cast<std::size_t>(j)]);
}

std::int64_t TWTable::partition(const std::function<bool(float)>& belongsInSecondPartition) {
    // std::partition moves matches to the front, hence the negated predicate. The result is the
    // index of the first value in the second group, or the table's length if there is none. Order
    // within a group is not kept. For 3, 1, 2 and the test "greater than 1", it is 1.
    const auto pivot = std::partition(content_.begin(), content_.end(),
                                      [&](float value) { return !belongsInSecondPartition(value); });
    return pivot - content_.begin();
}

// MARK: - Fills

void TWTable::fillTriangleWave() {
    const std::int64_t n = count();
    const std::int64_t o = phaseOffset();
    const std::int64_t half = n / 2;
    // The slope covers the distance of 2 in half a cycle. For 8 samples at phase 0, s is 0.5 and
    // the values are −1, −0.5, 0, 0.5, 1, 0.5, 0, −0.5; at m = 4 the falling branch gives 3 − 2 =
    // 1, so the peak appears once.
    const float s = 4.0f / static_cast<float>(n);
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t m = position(i, o, n).m;
        const float sm = s * static_cast<float>(m);
        content_[static_cast<std::size_t>(i)] = m < half ? sm - 1.0f : 3.0f - sm;
    }
}

void TWTable::fillSquareWave() {
    const std::int64_t n = count();
    const std::int64_t o = phaseOffset();
    for (std::int64_t i = 0; i < n; ++i) {
        // The low half comes first. Integer halving gives an odd table one more high sample: 5
        // samples at phase 0 are −1, −1, 1, 1, 1.
        content_[static_cast<std::size_t>(i)] = position(i, o, n).m < n / 2 ? -1.0f : 1.0f;
    }
}

void TWTable::fillPositiveTriangleWave() {
    const std::int64_t n = count();
    const std::int64_t o = phaseOffset();
    const std::int64_t half = n / 2;
    // Half the slope of the bipolar triangle, as the span is 1. For 8 samples at phase 0 the
    // values are 0, 0.25, 0.5, 0.75, 1, 0.75, 0.5, 0.25.
    const float s = 2.0f / static_cast<float>(n);
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t m = position(i, o, n).m;
        const float sm = s * static_cast<float>(m);
        content_[static_cast<std::size_t>(i)] = m < half ? sm : 2.0f - sm;
    }
}

void TWTable::fillPositiveSquareWave() {
    const std::int64_t n = count();
    const std::int64_t o = phaseOffset();
    for (std::int64_t i = 0; i < n; ++i) {
        content_[static_cast<std::size_t>(i)] = position(i, o, n).m < n / 2 ? 0.0f : 1.0f;
    }
}

void TWTable::fillPositiveSineWave() {
    const std::int64_t n = count();
    const std::int64_t o = phaseOffset();
    const double nf = single(n);
    for (std::int64_t i = 0; i < n; ++i) {
        // The same formula as the constructor's positive sine; change both together, or refilling
        // a table would alter its samples.
        content_[static_cast<std::size_t>(i)] =
            static_cast<float>(std::sin(single(position(i, o, n).k) * kTwoPi / nf) * 0.5 + 0.5);
    }
}

void TWTable::fillZero() { std::fill(content_.begin(), content_.end(), 0.0f); }

void TWTable::fillRandom(std::int64_t minimumHold, std::int64_t maximumHold) {
    if (maximumHold < minimumHold) throw std::invalid_argument("TWTable: maximum hold below the minimum");
    constexpr std::uint64_t kSteps = std::uint64_t(1) << 24;
    // Subtracted as unsigned, so even the widest pair of limits does not overflow. For 50 and 256
    // the span is 206, and a hold can be any length from 50 to 256, both included.
    const auto span = static_cast<std::uint64_t>(maximumHold) - static_cast<std::uint64_t>(minimumHold);
    std::int64_t hold = 0;
    float value = 0;
    for (auto& slot : content_) {
        // A new level is drawn when the current hold has run out; the last hold is simply cut off
        // by the end of the table.
        if (hold == 0) {
            // One of 2^24 + 1 evenly spaced steps from −1 to 1; each step is exact in single precision.
            value = static_cast<float>(secureUniform(kSteps)) / static_cast<float>(kSteps) * 2.0f - 1.0f;
            hold = static_cast<std::int64_t>(static_cast<std::uint64_t>(minimumHold) + secureUniform(span));
        }
        slot = value;
        --hold;
    }
}

// MARK: - Coding

std::string TWTable::encode() const {
    nlohmann::ordered_json values = nlohmann::ordered_json::array();
    auto number = [](float value) {
        // JSON has no form for NaN or infinity, so one such sample, or such a phase, makes the
        // whole encoding throw.
        if (!std::isfinite(value)) {
            throw platform::Error("NSCocoaErrorDomain", 4866,
                                  {{platform::kLocalizedDescriptionKey,
                                    "Unable to encode Float." + platform::numberText(value) + " directly in JSON."}});
        }
        // The shortest text that reads back as this float, so 0.1f is written 0.1.
        return platform::parseDouble(platform::numberText(value)).value_or(static_cast<double>(value));
    };
    for (float value : content_) values.push_back(number(value));
    // The ordered variant writes keys as inserted, so the text has content, phase, type in that
    // order.
    nlohmann::ordered_json object;
    object["content"] = std::move(values);
    object["phase"] = number(phase_);
    object["type"] = type_.rawValue();
    return object.dump();
}

std::shared_ptr<TWTable> TWTable::decode(std::string_view json) {
    // With exceptions switched off, bad text gives a discarded value, and the caller sees the same
    // error type as for the other format failures.
    const auto object = nlohmann::json::parse(json, nullptr, false);
    if (object.is_discarded()) decodingFailure("The given data was not valid JSON.");
    if (!object.is_object()) decodingFailure("Expected a keyed container.");

    const auto content = object.find("content");
    if (content == object.end()) decodingFailure("No value associated with key \"content\".");
    if (!content->is_array()) decodingFailure("Expected an array for \"content\".");
    std::vector<float> values;
    values.reserve(content->size());
    for (const auto& value : *content) values.push_back(decodeFloat(value, "\"content\""));

    const auto phase = object.find("phase");
    if (phase == object.end()) decodingFailure("No value associated with key \"phase\".");
    const float phaseValue = decodeFloat(*phase, "\"phase\"");

    const auto type = object.find("type");
    if (type == object.end()) decodingFailure("No value associated with key \"type\".");
    // A whole number written as 3.0 is parsed as floating point and is refused here.
    if (!type->is_number_integer()) decodingFailure("Expected an integer for \"type\".");
    // Unsigned values above 12 are turned away before the conversion to a signed integer, which
    // large ones would not survive unchanged.
    const std::optional<TWTableType> tableType =
        type->is_number_unsigned() && type->get<std::uint64_t>() > 12 ? std::nullopt
                                                                       : TWTableType::fromRawValue(type->get<std::int64_t>());
    if (!tableType) decodingFailure("Cannot initialize TWTableType from invalid Int value " + type->dump() + ".");

    // No fill runs, so a table edited after a sine fill comes back with its edits. The phase, too,
    // is kept as read, without the clamping in setPhase().
    return std::shared_ptr<TWTable>(new TWTable(std::move(values), phaseValue, *tableType));
}
