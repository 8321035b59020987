/*
 * Records a node's output as takes, driven by a record button and by note notifications. One
 * atomic word carries the armed flag and a toggle count: toggling rewrites both, a note consumes
 * the flag and queues a start, and the queued start goes ahead only if the count is unchanged.
 * Stopping a take exports it asynchronously, and the completion hops to the main queue to reach
 * the delegate. Callbacks hold the recorder weakly, so it may be destroyed while an export or a
 * start is pending.
 */
#include "Kestrix/Audio/AudioRecorder.hpp"

#include <time.h>

#include <array>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWNodeRecorder.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

// A factory is needed because the observer captures a weak pointer, which exists only once a
// shared_ptr owns the object.
std::shared_ptr<AudioRecorder> AudioRecorder::make(const std::shared_ptr<TWNode>& node, WallClock wallClock) {
    std::shared_ptr<AudioRecorder> recorder(new AudioRecorder(std::move(wallClock)));
    try {
        recorder->nodeRecorder_ = TWNodeRecorder::make(node);
    } catch (const platform::Error& error) {
        TWLog(error.description());
    }
    // A strong capture would let the observer keep the recorder alive, and the destructor that
    // removes the observer would never run.
    std::weak_ptr<AudioRecorder> weak = recorder;
    recorder->noteObserver_ = LocalNotificationCenter::shared().center->addObserver(
        AppNotification::recordingNoteStarted, nullptr, [weak](const platform::Notification& notification) {
            if (auto self = weak.lock()) self->receivedNoteOn(notification);
        });
    return recorder;
}

AudioRecorder::AudioRecorder(WallClock wallClock)
    : wallClock_(wallClock ? std::move(wallClock) : WallClock([] { return std::chrono::system_clock::now(); })) {}

AudioRecorder::~AudioRecorder() {
    LocalNotificationCenter::shared().center->removeObserver(noteObserver_);
    // A running take's tap holds the node recorder, which holds the node: end it with its owner.
    if (nodeRecorder_ && nodeRecorder_->isRecording()) nodeRecorder_->stop();
}

void AudioRecorder::toggleRecord(double value) {
    // NaN compares false here and therefore disarms.
    const bool arm = value > 0;
    std::uint64_t state = armState_.load(std::memory_order_acquire);
    std::uint64_t next = 0;
    do {
        // Adds one to the count above bit 0 and sets the armed bit afresh. For example, 5 (two
        // toggles, armed) becomes 6 (three toggles, disarmed) when disarming and 7 when arming.
        next = ((state >> 1) + 1) << 1 | (arm ? kArmedBit : 0);
    } while (!armState_.compare_exchange_weak(state, next, std::memory_order_acq_rel, std::memory_order_acquire));

    // The state above is updated even without a node recorder, so isArmed() still follows the
    // button.
    if (!nodeRecorder_) return;
    // Only a disarm during a running take goes on to the export.
    if (!nodeRecorder_->isRecording() || arm) {
        clearTmpDirectory();
        return;
    }
    // Stopped before the count and the file are read, so both describe the finished take.
    nodeRecorder_->stop();
    const std::uint64_t dropped = nodeRecorder_->droppedFrames();
    const std::shared_ptr<TWAudioFile> file = nodeRecorder_->audioFile();
    TWLog("File at:", file ? file->description() : std::string("nil"));
    if (!file) return;
    std::weak_ptr<AudioRecorder> weak = weak_from_this();
    // The name is taken from the clock at the stop, before the export begins. The dropped count
    // travels by value because another take may be running when the export completes.
    file->exportAsynchronously(exportName(wallClock_()), TWAudioFile::BaseDirectory::temp,
                               TWAudioFile::ExportFormat::wav, 0, 0,
                               [weak, dropped](std::shared_ptr<TWAudioFile> exported,
                                               std::optional<platform::Error> error) {
                                   if (auto self = weak.lock()) self->exportFinished(std::move(exported), error, dropped);
                               });
}

void AudioRecorder::startRecording() {
    if (!nodeRecorder_) return;
    bool started = false;
    try {
        // Reset comes before record so that the new take does not follow the previous one in the
        // same file.
        nodeRecorder_->reset();
        nodeRecorder_->record();
        // Recording may fail to start without an exception, so the display message depends on this
        // check.
        started = nodeRecorder_->isRecording();
    } catch (const platform::Error& error) {
        TWLog(error.description());
    }
    if (started) {
        LocalNotificationCenter::shared().center->post(AppNotification::updateDisplay, nullptr,
                                                       {{AppUserInfoKey::displayText, std::string("RECORDING...")}});
    }
    // Clears bit 0 alone; the toggle count must survive, since queued starts compare against it.
    armState_.fetch_and(~kArmedBit, std::memory_order_acq_rel);
}

// Several threads may post notes at once, but only the one whose exchange clears the armed bit
// queues a start. With state 7 the note stores 6 and remembers count 3; a toggle before the main
// queue runs makes the count 4, and the start is dropped.
void AudioRecorder::receivedNoteOn(const platform::Notification& /*notification*/) {
    if (!nodeRecorder_) return;
    std::uint64_t state = armState_.load(std::memory_order_acquire);
    do {
        if ((state & kArmedBit) == 0) return;
    } while (!armState_.compare_exchange_weak(state, state & ~kArmedBit, std::memory_order_acq_rel,
                                              std::memory_order_acquire));
    const std::uint64_t toggles = state >> 1;
    std::weak_ptr<AudioRecorder> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak, toggles] {
        auto self = weak.lock();
        // A toggle since the note replaced the arming it consumed.
        if (!self || (self->armState_.load(std::memory_order_acquire) >> 1) != toggles) return;
        self->startRecording();
    });
}

void AudioRecorder::exportFinished(std::shared_ptr<TWAudioFile> file, const std::optional<platform::Error>& error,
                                   std::uint64_t droppedFrames) {
    // A failed export ends here and the delegate hears nothing.
    if (error || !file) return;
    std::weak_ptr<AudioRecorder> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak, file = std::move(file), droppedFrames] {
        auto self = weak.lock();
        if (!self) return;
        // The delegate is locked once, so it stays alive across both calls.
        if (auto delegate = self->fileDelegate()) {
            if (droppedFrames > 0) delegate->takeDroppedFrames(file, droppedFrames);
            delegate->shareFile(file);
        }
    });
}

// Copies synchronously, so the file is complete on return, unlike toggleRecord's export. A take
// that has already stopped is not copied.
std::optional<std::filesystem::path> AudioRecorder::keepRunningTake(const std::filesystem::path& folder) {
    if (!nodeRecorder_ || !nodeRecorder_->isRecording()) return std::nullopt;
    nodeRecorder_->stop();
    const std::shared_ptr<TWAudioFile> file = nodeRecorder_->audioFile();
    if (!file) return std::nullopt;
    const std::filesystem::path source = file->directoryPath() / file->fileNamePlusExtension();
    std::filesystem::path kept = folder / exportName(wallClock_());
    // exportName ends in ".wav", but the bytes are copied unconverted, so the name takes the
    // source's extension.
    kept.replace_extension(source.extension());
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // An existing folder is no error, hence the test of the code and not of the return value. A
    // file of the same name, from a take kept in the same second, is overwritten.
    if (!error) std::filesystem::copy_file(source, kept, std::filesystem::copy_options::overwrite_existing, error);
    if (error) {
        TWLog("the running take could not be kept at " + kept.string() + ": " + error.message());
        return std::nullopt;
    }
    return kept;
}

// Gives names such as "ZindleSynth_2024-03-05_09-07-02.wav".
std::string AudioRecorder::exportName(std::chrono::system_clock::time_point when) {
    ::tzset(); // a changed TZ is seen
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    // Fails for a time whose year does not fit the calendar structure; the epoch then stands in so
    // that a name still results.
    if (::localtime_r(&seconds, &local) == nullptr) {
        const std::time_t epoch = 0;
        ::localtime_r(&epoch, &local);
    }
    std::array<char, 64> text{};
    // On 0 the buffer's contents are unspecified, so it is made an empty text.
    if (std::strftime(text.data(), text.size(), "%Y-%m-%d_%H-%M-%S", &local) == 0) text[0] = '\0';
    return "ZindleSynth_" + std::string(text.data()) + ".wav";
}

void clearTmpDirectory() {
    std::filesystem::path folder;
    try {
        folder = platform::Paths::temporary();
    } catch (const platform::Error&) {
        return;
    }
    std::error_code error;
    // Entries are collected first because removing files during a directory iteration leaves it
    // unspecified which ones the iterator still reports.
    std::vector<std::filesystem::path> entries;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    // An incomplete listing deletes nothing.
    if (error) return;
    for (const auto& entry : entries) {
        // remove_all takes a symbolic link itself away, never what it points at.
        std::filesystem::remove_all(entry, error);
        if (error) return;
    }
}
