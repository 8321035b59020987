#pragma once
// The microtonal tuning table: a master set of ratios within one octave, anchored with its first
// degree at middle C (note number and frequency), spread over all 128 notes octave by octave.
// For each note it also keeps the nearest twelve-tone note with a 14-bit pitch bend and with the
// deviation in cents, when the note lies within the pitch-bend range.
//
//   auto table = std::make_shared<TWTuningTable>();   // twelve-tone equal temperament
//   table->tuningTable(std::vector<double>{256, 384, 320});  // master set 1, 1.25, 1.5
//   table->scalaFile("/path/to/scale.scl");
//
// Every scale builder ends in tuningTable(fromFrequencies), which refuses (logs, returns 0 and
// changes nothing) an empty list and a list with 0 or a value that is not finite. A rebuild makes
// up to 256 small entries: it belongs on a control thread, never on the render thread. No lock
// guards the table.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Tonewright/Common/Internals/Microtonality/TWTuningTableBase.hpp"

/// A twelve-tone note number and the pitch bend (0…16383) that reaches a table note from it.
class TWTuningTableETNN {
public:
    TWTuningTableETNN(std::uint8_t nn_, std::int64_t pitchBend_) : nn(nn_), pitchBend(pitchBend_) {}
    virtual ~TWTuningTableETNN() = default;
    std::uint8_t nn = 60;
    std::int64_t pitchBend = 8192;
};

/// A twelve-tone note number and a table note's deviation from it in cents.
class TWTuningTableDelta12ET {
public:
    TWTuningTableDelta12ET(std::uint8_t nn_, double cents_) : nn(nn_), cents(cents_) {}
    virtual ~TWTuningTableDelta12ET() = default;
    std::uint8_t nn = 60;
    double cents = 0;
};

/// The texts a Scala reader logs that differ between its callers: the function each log line
/// names, the start of the surplus-pitch warning, and whether success lists the frequencies.
struct TWScalaReaderTexts {
    std::string_view scalaFileFunction = "scalaFile";
    std::string_view frequenciesFunction = "frequencies";
    std::string_view surplusWarning = "actual frequency cont: ";
    bool listsFrequencies = true;
};

class TWTuningTable : public TWTuningTableBase {
public:
    using ETNNDictionary = std::map<std::uint8_t, std::shared_ptr<TWTuningTableETNN>>;
    using Delta12ETDictionary = std::map<std::uint8_t, std::shared_ptr<TWTuningTableDelta12ET>>;

    /// Twelve-tone equal temperament with note 60 at 261.6255653006 Hz.
    TWTuningTable();

    // MARK: Fields; setting any but the master set rebuilds the table.

    virtual const std::vector<double>& masterSet() const { return masterSet_; }
    /// Stores only; call updateTuningTableFromMasterSet() afterwards.
    virtual void setMasterSet(std::vector<double> masterSet) { masterSet_ = std::move(masterSet); }
    virtual std::uint8_t middleCNoteNumber() const { return middleCNoteNumber_; }
    virtual void setMiddleCNoteNumber(std::uint8_t value);
    virtual double middleCFrequency() const { return middleCFrequency_; }
    virtual void setMiddleCFrequency(double value);
    /// Stored only; the rebuild that setting it runs does not read it.
    virtual std::int64_t middleCOctave() const { return middleCOctave_; }
    virtual void setMiddleCOctave(std::int64_t value);
    virtual double etNNPitchBendRangeDown() const { return etNNPitchBendRangeDown_; }
    virtual void setEtNNPitchBendRangeDown(double cents);
    virtual double etNNPitchBendRangeUp() const { return etNNPitchBendRangeUp_; }
    virtual void setEtNNPitchBendRangeUp(double cents);
    virtual const ETNNDictionary& etNNDictionary() const { return etNNDictionary_; }
    virtual void setEtNNDictionary(ETNNDictionary dictionary) { etNNDictionary_ = std::move(dictionary); }
    /// The entry of a table note; null when it has none.
    virtual std::shared_ptr<TWTuningTableETNN> etNNPitchBend(std::uint8_t NN) const;
    virtual const Delta12ETDictionary& delta12ETDictionary() const { return delta12ETDictionary_; }
    virtual void setDelta12ETDictionary(Delta12ETDictionary dictionary) { delta12ETDictionary_ = std::move(dictionary); }
    virtual std::shared_ptr<TWTuningTableDelta12ET> delta12ET(std::uint8_t NN) const;

    /// The size of the master set.
    std::int64_t npo() const override { return static_cast<std::int64_t>(masterSet_.size()); }

    // MARK: Scales

    /// Reduces frequencies or ratios into 1 ≤ r < 2 (by magnitude), sorts them, stores them as
    /// the master set and rebuilds; returns the master set's size, or 0 when refused.
    virtual std::int64_t tuningTable(const std::vector<double>& fromFrequencies);
    /// Twelve-tone equal temperament with each degree moved by its number of cents.
    virtual void tuning12ETDeviation(const std::vector<double>& centsArray);
    /// Rebuilds the 128 frequencies and both dictionaries; an empty master set leaves the
    /// table as it was (logged).
    virtual void updateTuningTableFromMasterSet();
    virtual std::vector<double> masterSetInCents() const;

    // MARK: Builders (each ends in tuningTable(fromFrequencies))

    /// n equal steps per octave; returns n. A negative n is refused (logged, 0, no change).
    std::int64_t equalTemperament(std::int64_t notesPerOctave);
    std::int64_t defaultTuning();
    std::int64_t twelveToneEqualTemperament();
    std::int64_t thirtyOneEqualTemperament();
    std::int64_t hexany(double A, double B, double C, double D);
    std::int64_t majorTetrany(double A, double B, double C, double D);
    std::int64_t minorTetrany(double A, double B, double C, double D);
    std::int64_t khiasmos22Indian();
    std::int64_t presetRecurrenceRelation01();
    std::int64_t presetHighlandBagPipes();
    std::int64_t presetDiaphonicTetrachord();

    /// The 17 just ratios the Persian-17 North Indian presets pick from.
    static const std::vector<double>& persian17NorthIndianMasterSet();
    std::int64_t presetPersian17NorthIndian00_17();
    std::int64_t presetPersian17NorthIndian01Kalyan();
    std::int64_t presetPersian17NorthIndian02Bilawal();
    std::int64_t presetPersian17NorthIndian03Khamaj();
    std::int64_t presetPersian17NorthIndian04KafiOld();
    std::int64_t presetPersian17NorthIndian05Kafi();
    std::int64_t presetPersian17NorthIndian06Asawari();
    std::int64_t presetPersian17NorthIndian07Bhairavi();
    std::int64_t presetPersian17NorthIndian08Marwa();
    std::int64_t presetPersian17NorthIndian09Purvi();
    std::int64_t presetPersian17NorthIndian10Lalit2();
    std::int64_t presetPersian17NorthIndian11Todi();
    std::int64_t presetPersian17NorthIndian12Lalit();
    std::int64_t presetPersian17NorthIndian13NoName();
    std::int64_t presetPersian17NorthIndian14AnandBhairav();
    std::int64_t presetPersian17NorthIndian15Bhairav();
    std::int64_t presetPersian17NorthIndian16JogiyaTodi();
    std::int64_t presetPersian17NorthIndian17Madhubanti();
    std::int64_t presetPersian17NorthIndian18NatBhairav();
    std::int64_t presetPersian17NorthIndian19AhirBhairav();
    std::int64_t presetPersian17NorthIndian20ChandraKanada();
    std::int64_t presetPersian17NorthIndian21BasantMukhari();
    std::int64_t presetPersian17NorthIndian22Champakali();
    std::int64_t presetPersian17NorthIndian23Patdeep();
    std::int64_t presetPersian17NorthIndian24MohanKauns();
    std::int64_t presetPersian17NorthIndian25Parameswari();

    /// A moment-of-symmetry scale: `generator` (a fraction of the octave) stacked and folded
    /// into one octave, the size taken from the Stern–Brocot tree at `level` (0…7), the mode
    /// from `murchana`. Returns the number of notes; a level of 0 or less gives none and leaves
    /// the table as it was (logged, 0).
    std::int64_t momentOfSymmetry(double generator, std::int64_t level, std::int64_t murchana);

    // MARK: Scala files

    /// Reads a Scala file (at most 1 MiB of UTF-8) and makes it the master set: the master
    /// set's size, 0 when the ratios were refused, nothing when the file cannot be read or parsed.
    std::optional<std::int64_t> scalaFile(const std::filesystem::path& path);
    /// The ratios of Scala text, the leading 1.0 included, in file order; nothing for nothing
    /// or a fatal error in the text.
    static std::optional<std::vector<double>> frequencies(const std::optional<std::string>& fromScalaString);
    /// The same reader with other log texts.
    std::optional<std::int64_t> scalaFile(const std::filesystem::path& path, const TWScalaReaderTexts& texts);
    static std::optional<std::vector<double>> frequencies(const std::optional<std::string>& fromScalaString,
                                                          const TWScalaReaderTexts& texts);

private:
    std::int64_t presetPersian17NorthIndian(std::initializer_list<int> indices);

    std::vector<double> masterSet_;
    std::uint8_t middleCNoteNumber_ = 60;
    double middleCFrequency_ = 261.6255653006;
    std::int64_t middleCOctave_ = 0;
    double etNNPitchBendRangeDown_ = -50;
    double pitchBendLow_ = 0;
    double etNNPitchBendRangeUp_ = 50;
    double pitchBendHigh_ = 16383;
    ETNNDictionary etNNDictionary_;
    Delta12ETDictionary delta12ETDictionary_;
};

namespace tw {
/// The text without leading and trailing white space; nothing for nothing.
std::optional<std::string> stringTrimmedForLeadingAndTrailingWhiteSpacesFromString(const std::optional<std::string>& string);
} // namespace tw
