#pragma once
// Clips: spans of a source placed on a timeline. A clip starts at `time` seconds on the timeline,
// plays its source from `offset` seconds on and lasts `duration` seconds. A file clip's source
// is an audio file.

#include <filesystem>
#include <memory>

class TWAudioFile;

class TWClip {
public:
    virtual ~TWClip() = default;

    virtual double time() const = 0;
    virtual double offset() const = 0;
    virtual double duration() const = 0;

    double endTime() const { return time() + duration(); }
    /// Time and offset finite and not negative, duration finite and above 0.
    bool isValid() const;
    /// Strict on both sides: clips that only touch do not overlap.
    bool overlaps(const TWClip& other) const { return time() < other.endTime() && other.time() < endTime(); }
};

class FileClip : public TWClip {
public:
    virtual std::shared_ptr<TWAudioFile> audioFile() const = 0;
};

class TWFileClip : public FileClip {
public:
    /// A duration of exactly 0 takes the file's duration. Nothing is validated.
    TWFileClip(std::shared_ptr<TWAudioFile> audioFile, double time, double offset, double duration);
    /// A clip of the whole file at time 0; none when no file is at the path (nothing logged) or
    /// it cannot be opened (its error's description logged).
    static std::shared_ptr<TWFileClip> make(const std::filesystem::path& url);

    std::shared_ptr<TWAudioFile> audioFile() const override { return audioFile_; }
    void setAudioFile(std::shared_ptr<TWAudioFile> file) { audioFile_ = std::move(file); }
    double time() const override { return time_; }
    void setTime(double value) { time_ = value; }
    double offset() const override { return offset_; }
    void setOffset(double value) { offset_ = value; }
    double duration() const override { return duration_; }
    void setDuration(double value) { duration_ = value; }

private:
    std::shared_ptr<TWAudioFile> audioFile_;
    double time_;
    double offset_;
    double duration_;
};
