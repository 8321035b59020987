// Queued processing: one serial queue runs the processes one at a time, in the order queued. And
// exports: one export session at a time, in the order prepared.

#include <algorithm>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "Platform/Audio/Asset.hpp"
#include "Platform/Audio/AssetExportSession.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"

namespace {

// Hands out process numbers from 0 and keeps those not yet finished. The counts follow from these
// two: after five processes are queued and two finish, 5 are scheduled, 3 are queued and 2 are
// completed.
class ProcessFactory {
public:
    /// Made on first use and kept until the process ends.
    static ProcessFactory& sharedInstance() {
        // The object is not deleted, so work still queued at exit doesn't meet a destroyed mutex
        // or list. Initialising a local static is thread-safe, so two first callers get the same
        // object.
        static ProcessFactory* const instance = new ProcessFactory;
        return *instance;
    }

    /// Numbers the process and queues its work; queued under the lock, so that processes run in
    /// the order of their numbers also when several threads queue at once.
    void queue(std::function<void(std::int64_t)> work) {
        std::lock_guard lock(mutex_);
        const std::int64_t number = lastProcessID_++;
        processIDs_.push_back(number);
        // The queue must not run the work inside this call: the work ends in finish, which takes
        // the same mutex, and an inline run would deadlock.
        processQueue_->async([work = std::move(work), number] { work(number); });
    }

    // Removes the number by value; one that is not in the list changes nothing.
    void finish(std::int64_t number) {
        std::lock_guard lock(mutex_);
        processIDs_.erase(std::remove(processIDs_.begin(), processIDs_.end(), number), processIDs_.end());
    }

    // Counts the running process too, as its number stays in the list until finish.
    std::int64_t queuedCount() const {
        std::lock_guard lock(mutex_);
        return static_cast<std::int64_t>(processIDs_.size());
    }
    std::int64_t scheduledCount() const {
        std::lock_guard lock(mutex_);
        // Numbers start at 0 and rise by one, so the next number is also how many were handed out.
        return lastProcessID_;
    }
    std::int64_t completedCount() const {
        std::lock_guard lock(mutex_);
        return lastProcessID_ - static_cast<std::int64_t>(processIDs_.size());
    }

private:
    ProcessFactory() : processQueue_(platform::DispatchQueue::makeSerial("TWAudioFileProcessQueue")) {}

    // Mutable because the const counters lock it as well.
    mutable std::mutex mutex_;
    std::vector<std::int64_t> processIDs_;
    std::int64_t lastProcessID_ = 0;
    std::shared_ptr<platform::DispatchQueue> processQueue_;
};

// The pieces of one operation's log lines. The queued work keeps a reference to them, so an
// instance must have static storage, as the constants below do.
struct ProcessTexts {
    const char* start;
    const char* completion;
    const char* failure;
    const char* arrow;
};

// With a.caf as the source and b.caf as the result, the completion line reads: Completed
// Normalizing file "a.caf" -> "b.caf" (process #0).
constexpr ProcessTexts kNormalizeTexts{"Beginning Normalizing file ", "Completed Normalizing file ",
                                       "Failed Normalizing file ", " -> "};
constexpr ProcessTexts kReverseTexts{"Beginning Reversing file ", "Completed Reversing file",
                                     "Failed Reversing file ", " -> "};
constexpr ProcessTexts kAppendTexts{"Beginning Appending file ", "Completed Appending file ",
                                    "Failed Appending file ", " ->"};
constexpr ProcessTexts kExtractTexts{"Beginning Extracting from file ", "Completed Extracting from file ",
                                     "Failed Extracting from file ", " -> "};

std::string twAudioFileQuoted(const std::string& text) { return "\"" + text + "\""; }

/// Queues one process: logs, runs `operation` on the queue, counts it finished, then calls the
/// handler with the file or the error. `function` names the queueing operation in the log.
void twAudioFileQueueProcess(std::shared_ptr<TWAudioFile> source, const ProcessTexts& texts, bool runTogether,
                             std::function<std::shared_ptr<TWAudioFile>(TWAudioFile&)> operation,
                             TWAudioFile::CompletionHandler completionHandler, const char* function) {
    // The work holds a shared owner of the source, which keeps the file alive until it has run
    // even if the caller lets go. The function name is kept as a bare pointer, so callers must
    // pass a string literal or other static text.
    auto work = [source = std::move(source), &texts, runTogether, operation = std::move(operation),
                 completionHandler = std::move(completionHandler), function](std::int64_t number) {
        const TWLogOptions options{.function = function};
        // The source is null when the object isn't owned by a shared_ptr. The process then still
        // takes its turn and its number, and fails below, so the handler hears of it like of any
        // other failure.
        const std::string sourceName = source ? source->fileNamePlusExtension() : std::string();
        const std::string process = "(process #" + std::to_string(number) + ")";
        TWLog(texts.start + twAudioFileQuoted(sourceName) + " " + process, options);
        std::shared_ptr<TWAudioFile> result;
        std::optional<platform::Error> error;
        // Platform errors are kept as they are and other standard exceptions become fileError().
        // Catching them here lets the code go on to finish; otherwise the number would stay in the
        // list and the counts would be off for good.
        try {
            if (!source) throw TWAudioFile::fileError();
            result = operation(*source);
            if (!result) throw TWAudioFile::fileError();
        } catch (const platform::Error& failure) {
            error = failure;
        } catch (const std::exception&) {
            error = TWAudioFile::fileError();
        }
        // Before the handler, so that a handler reading the counts finds its own process
        // completed.
        ProcessFactory::sharedInstance().finish(number);
        if (result) {
            const std::string resultName = result->fileNamePlusExtension();
            if (runTogether) {
                TWLog(texts.completion + sourceName + "->" + resultName + process, options);
            } else {
                TWLog(texts.completion + twAudioFileQuoted(sourceName) + texts.arrow + twAudioFileQuoted(resultName) +
                          " " + process,
                      options);
            }
        } else {
            // Dereferencing the error is valid here: a null result was turned into an exception
            // above, so without a result the error is set.
            TWLog(texts.failure + twAudioFileQuoted(sourceName) + texts.arrow + "Error: " +
                      twAudioFileQuoted(error->description()) + " " + process,
                  options);
        }
        // The handler gets either a file or an error, not both. It runs on the serial queue, so a
        // slow handler holds up the processes behind it.
        if (completionHandler) completionHandler(std::move(result), std::move(error));
    };
    ProcessFactory::sharedInstance().queue(std::move(work));
}

} // namespace

void TWAudioFile::normalizeAsynchronously(BaseDirectory baseDir, std::string name, float newMaxLevel,
                                          CompletionHandler completionHandler) {
    // The arguments are not checked here: a level that can't be reached is found when the process
    // runs, and reaches the handler as an error instead of being thrown at the caller.
    twAudioFileQueueProcess(
        weak_from_this().lock(), kNormalizeTexts, false,
        [baseDir, name = std::move(name), newMaxLevel](TWAudioFile& source) {
            return source.normalized(baseDir, name, newMaxLevel);
        },
        std::move(completionHandler), "queueNormalizeAsyncProcess(sourceFile:baseDir:name:newMaxLevel:completionHandler:)");
}

void TWAudioFile::reverseAsynchronously(BaseDirectory baseDir, std::string name, CompletionHandler completionHandler) {
    // Passing true for runTogether selects the unquoted form of the completion line.
    twAudioFileQueueProcess(
        weak_from_this().lock(), kReverseTexts, true,
        [baseDir, name = std::move(name)](TWAudioFile& source) { return source.reversed(baseDir, name); },
        std::move(completionHandler), "queueReverseAsyncProcess(sourceFile:baseDir:name:completionHandler:)");
}

void TWAudioFile::appendAsynchronously(std::shared_ptr<TWAudioFile> file, BaseDirectory baseDir, std::string name,
                                       CompletionHandler completionHandler) {
    twAudioFileQueueProcess(
        weak_from_this().lock(), kAppendTexts, false,
        [file = std::move(file), baseDir, name = std::move(name)](TWAudioFile& source) -> std::shared_ptr<TWAudioFile> {
            // A null file is refused on the queue rather than at the call, so this failure too is
            // numbered, logged and handed to the handler.
            if (!file) throw fileError();
            return source.appendedBy(*file, baseDir, name);
        },
        std::move(completionHandler),
        "queueAppendAsyncProcess(sourceFile:appendedFile:baseDir:name:completionHandler:)");
}

void TWAudioFile::extractAsynchronously(std::int64_t fromSample, std::int64_t toSample, BaseDirectory baseDir,
                                        std::string name, CompletionHandler completionHandler) {
    // The range is resolved against the source's length when the process runs, not when it is
    // queued.
    twAudioFileQueueProcess(
        weak_from_this().lock(), kExtractTexts, false,
        [fromSample, toSample, baseDir, name = std::move(name)](TWAudioFile& source) {
            return source.extracted(fromSample, toSample, baseDir, name);
        },
        std::move(completionHandler),
        "queueExtractAsyncProcess(sourceFile:fromSample:toSample:baseDir:name:completionHandler:)");
}

// Each count takes the lock on its own, so queued and completed read one after the other may not
// add up to scheduled while processes start or end.
std::int64_t TWAudioFile::queuedAsyncProcessCount() { return ProcessFactory::sharedInstance().queuedCount(); }
std::int64_t TWAudioFile::scheduledAsyncProcessesCount() { return ProcessFactory::sharedInstance().scheduledCount(); }
std::int64_t TWAudioFile::completedAsyncProcessesCount() { return ProcessFactory::sharedInstance().completedCount(); }

// MARK: Export

namespace {

// One queued or running export. Its entry in the map keeps the platform session alive until the
// export has ended; the callback may be empty.
struct ExportSession {
    std::shared_ptr<platform::AssetExportSession> avAssetExportSession;
    std::int64_t id = 0;
    TWAudioFile::CompletionHandler callback;
};

/// Runs one export session at a time, in the order of their numbers. Numbering, queueing and the
/// end of a session are serialised by one lock; callbacks run outside it.
class ExportFactory {
public:
    static ExportFactory& shared() {
        // Not deleted, so the bare this captured by startCurrent stays valid for a session that
        // ends late.
        static ExportFactory* const instance = new ExportFactory;
        return *instance;
    }

    /// Numbers the session, stores it, and starts it when nothing runs.
    void queueExportSession(std::shared_ptr<platform::AssetExportSession> session,
                            TWAudioFile::CompletionHandler callback) {
        std::lock_guard lock(mutex_);
        const std::int64_t id = lastExportSessionID_++;
        exportSessions_[id] = ExportSession{std::move(session), id, std::move(callback)};
        // An idle factory starts the session at once; a busy one leaves it in the map, where
        // completionHandler finds it.
        if (!isExporting_) {
            isExporting_ = true;
            currentExportSessionID_ = id;
            TWLog("ExportFactory: exporting session #" + std::to_string(id));
            startCurrent();
        } else {
            TWLog("ExportFactory: is busy");
            TWLog("ExportFactory: Queuing session #" + std::to_string(id));
        }
    }

private:
    void startCurrent() {
        // Called with the mutex held. The platform must therefore report completion after this
        // call returns or on another thread, because completionHandler locks the same mutex, which
        // is not recursive.
        exportSessions_.at(currentExportSessionID_).avAssetExportSession->exportAsynchronously(
            [this] { completionHandler(); });
    }

    void completionHandler() {
        ExportSession session;
        {
            std::lock_guard lock(mutex_);
            // A copy, so that the callback can run without the lock. A callback may then queue
            // another export without deadlock; it finds isExporting_ still true, so its session
            // waits its turn.
            session = exportSessions_.at(currentExportSessionID_);
        }
        const auto& platformSession = *session.avAssetExportSession;
        const auto status = platformSession.status();
        if (session.callback) {
            // Failed and cancelled sessions pass on the session's own error. After any other
            // status the output is opened for the callback, and a file that can't be opened is
            // reported as an error instead. Without a callback the output isn't opened.
            if (status == platform::AssetExportSessionStatus::Failed ||
                status == platform::AssetExportSessionStatus::Cancelled) {
                session.callback(nullptr, platformSession.error());
            } else {
                std::shared_ptr<TWAudioFile> file;
                std::optional<platform::Error> error;
                try {
                    file = std::make_shared<TWAudioFile>(platformSession.outputURL());
                } catch (const platform::Error& failure) {
                    error = failure;
                }
                session.callback(std::move(file), std::move(error));
            }
        }
        // The current number can't have moved since the copy was taken, as isExporting_ stayed
        // true meanwhile. The next session starts after the callback has returned, so a slow
        // callback delays it.
        std::lock_guard lock(mutex_);
        TWLog("ExportFactory: session #" + std::to_string(session.id) + " Completed");
        exportSessions_.erase(currentExportSessionID_);
        if (!exportSessions_.empty()) {
            // Adding one finds the next session because numbers are handed out without gaps and
            // entries leave in order. With 0 ending and 1 and 2 waiting, the next is 1. Removing a
            // waiting entry elsewhere would make the lookup in startCurrent throw.
            ++currentExportSessionID_;
            TWLog("ExportFactory: exporting session #" + std::to_string(currentExportSessionID_));
            startCurrent();
        } else {
            // Cleared under the same lock as the test for waiting sessions, so one queued at this
            // moment is either seen here or finds the factory idle and starts itself.
            isExporting_ = false;
            TWLog("ExportFactory: All exports have been completed");
        }
    }

    std::mutex mutex_;
    std::map<std::int64_t, ExportSession> exportSessions_;
    std::int64_t lastExportSessionID_ = 0;
    bool isExporting_ = false;
    std::int64_t currentExportSessionID_ = 0;
};

} // namespace

std::string_view TWAudioFile::ExportFormat::text() const {
    switch (value_) {
    case wav: return "wav";
    case aif: return "aif";
    case mp4: return "mp4";
    case m4a: return "m4a";
    case caf: return "caf";
    }
    // Reached when the value matches none of the cases. Having no default lets compilers warn when
    // a new format is not handled.
    return "wav";
}

const char* TWAudioFile::ExportFormat::avFileType() const {
    switch (value_) {
    case wav: return platform::FileType::WAVE;
    case aif: return platform::FileType::AIFF;
    // Both names share one container type, so they differ in the file's extension alone.
    case mp4:
    case m4a: return platform::FileType::AppleM4A;
    case caf: return platform::FileType::CoreAudioFormat;
    }
    return platform::FileType::WAVE;
}

const std::shared_ptr<platform::URLAsset>& TWAudioFile::avAsset() {
    // Made on first use and kept. There is no lock here, so first calls from several threads need
    // ordering by the caller.
    if (!internalAVAsset_) internalAVAsset_ = platform::URLAsset::make(url());
    return internalAVAsset_;
}

void TWAudioFile::setCurrentExportSession(std::shared_ptr<platform::AssetExportSession> session) {
    currentExportSession_ = std::move(session);
}

// Checks the request step by step and hands the session to ExportFactory at the end. A refusal
// calls the callback at once on the caller's thread, before this method returns, while a queued
// export calls it later from the session's completion.
void TWAudioFile::exportAsynchronously(const std::string& name, BaseDirectory baseDir, ExportFormat exportFormat,
                                       std::int64_t fromSample, std::int64_t toSample, CompletionHandler callback) {
    auto refuse = [&](std::optional<platform::Error> error = std::nullopt) {
        // Refusals without a particular error report fileError(). The callback is captured by
        // reference and must not have been moved away yet, which is why it is moved on the last
        // line alone.
        if (callback) callback(nullptr, error ? std::move(error) : std::optional<platform::Error>(fileError()));
    };
    // Dropped first, so a request refused before a session is made doesn't leave the previous one
    // as current.
    currentExportSession_.reset();
    const std::string extension = platform::Paths::lowerCasedExtension(url());
    static constexpr std::string_view kAccepted[] = {"wav", "aif", "mp4", "m4a", "caf"};
    if (std::find(std::begin(kAccepted), std::end(kAccepted), extension) == std::end(kAccepted)) {
        TWLog("ERROR: TWAudioFile \"." + extension + "\" is not supported for export.");
        return refuse();
    }
    const bool compressedTarget = exportFormat == ExportFormat::m4a || exportFormat == ExportFormat::mp4;
    const bool compressedSource = extension == "m4a" || extension == "mp4";
    // Compressed sources can go to m4a or mp4 but not to wav, aif or caf.
    if (compressedSource && !compressedTarget) {
        TWLog("ERROR TWAudioFile: cannot export from ." + fileExt() + " to ." + std::string(exportFormat.text()));
        return refuse();
    }
    // Encoding is needed just from uncompressed to compressed: wav to m4a takes the M4A preset,
    // while wav to aif and m4a to mp4 pass the audio through.
    const char* preset = compressedTarget && !compressedSource ? platform::AssetExportPreset::AppleM4A
                                                               : platform::AssetExportPreset::Passthrough;
    // The lowest start has no absolute value: it counts as past any end.
    const std::int64_t count = samplesCount();
    // With 44100 samples, a range of 0 to 0 exports everything, a start of -100 counts as 100, and
    // a start of 50000 is cut to 44100, which then fails the test below. A negative end fails it
    // too, as start is at least 0.
    const std::int64_t end = toSample == 0 ? count : std::min(toSample, count);
    const std::int64_t lower = std::min(fromSample, count);
    const std::int64_t start = lower == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max()
                                                                                : (lower < 0 ? -lower : lower);
    if (start >= end) {
        TWLog("ERROR TWAudioFile export: In time must be less than Out time");
        return refuse();
    }
    // A fresh asset for each export, not the one kept by avAsset().
    auto session = platform::AssetExportSession::make(platform::URLAsset::make(url()), preset);
    if (!session) {
        TWLog("ERROR export: cannot create AVAssetExportSession");
        return refuse();
    }
    TWLog("internalExportSession session created");
    currentExportSession_ = session;

    std::string fileName = name;
    if (!fileName.ends_with(exportFormat.text())) fileName += "." + std::string(exportFormat.text());
    std::optional<std::filesystem::path> output;
    switch (baseDir.value()) {
    case BaseDirectory::temp:
        // Of the folder lookups, this is the one whose platform error is caught, so it reaches the
        // callback rather than the caller.
        try {
            output = platform::Paths::joinName(platform::Paths::temporary(), fileName);
        } catch (const platform::Error& folderError) {
            // No temporary folder could be made: the callback hears it, as for any refusal.
            TWLog(folderError.localizedDescription());
            return refuse(folderError);
        }
        break;
    case BaseDirectory::documents: output = platform::Paths::joinName(platform::Paths::documents(), fileName); break;
    case BaseDirectory::resources:
        TWLog("ERROR export: cannot create a file in applications resources");
        return refuse();
    // The folder here is this file's own directoryPath(), so the copy is placed relative to the
    // source object.
    case BaseDirectory::custom: output = platform::Paths::joinName(directoryPath(), fileName); break;
    }
    // A name that would leave its folder.
    if (!output) return refuse();
    const std::filesystem::path directory = output->parent_path();
    std::error_code error;
    if (!std::filesystem::is_directory(directory, error)) {
        TWLog("ERROR export: directory \"" + directory.string() + "\" doesn't exist");
        return refuse();
    }
    // symlink_status doesn't follow links, so a link whose target is gone still counts as existing
    // and is the thing removed. The place must be free because an export session doesn't write
    // over an existing file.
    if (std::filesystem::exists(std::filesystem::symlink_status(*output, error))) {
        TWLog("Export: Output file already exists, trying to delete...");
        if (!std::filesystem::remove(*output, error)) {
            // Carries the system's code and message to the callback, which says more than the
            // general fileError().
            const platform::Error removal("NSPOSIXErrorDomain", error.value(),
                                          {{platform::kLocalizedDescriptionKey, error.message()}});
            TWLog("Error: couldn't delete file \"" + output->string() + "\"");
            TWLog(removal.localizedDescription());
            return refuse(removal);
        }
        TWLog("Export: Output file has been deleted");
    }
    session->setOutputURL(*output);
    TWLog("Exporting to " + output->string());
    session->setOutputFileType(exportFormat.avFileType());
    // With the sample rate as timescale, a sample index is a time value as it stands: 22050 at
    // 44100 is half a second. The cast drops any fraction of the rate.
    const auto timescale = static_cast<std::int32_t>(sampleRate());
    session->setTimeRange(platform::MediaTimeRange::fromTimeToTime(platform::MediaTime::make(start, timescale),
                                                                   platform::MediaTime::make(end, timescale)));
    // From here the factory owns the callback, and currentExportSession_ still refers to the
    // session while it waits or runs.
    ExportFactory::shared().queueExportSession(std::move(session), std::move(callback));
}
