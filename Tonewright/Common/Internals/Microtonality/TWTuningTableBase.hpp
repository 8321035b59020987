#pragma once
// The note-to-frequency table: one frequency in hertz for each MIDI note number 0…127, twelve-tone
// equal temperament with note 69 at 440 Hz unless a derived table rewrites it. No lock guards a
// table; change it on one thread.

#include <array>
#include <cstdint>

class TWTuningTableBase {
public:
    static constexpr std::int64_t midiNoteCount = 128;
    using TableData = std::array<double, midiNoteCount>;

    /// Half the sample rate of TWSettings::audioFormat() at the first call in the process; later
    /// calls return that value whatever the rate has become.
    static double NYQUIST();

    TWTuningTableBase();
    virtual ~TWTuningTableBase() = default;

    virtual const TableData& tableData() const { return tableData_; }
    virtual void setTableData(const TableData& data) { tableData_ = data; }
    /// Notes per octave.
    virtual std::int64_t npo() const { return 12; }
    /// 0 for note numbers outside the table (128…255).
    virtual double frequency(std::uint8_t forNoteNumber) const;
    /// Note numbers outside the table (128…255) are ignored.
    virtual void setFrequency(double frequency, std::uint8_t at);

protected:
    TableData tableData_;
};
