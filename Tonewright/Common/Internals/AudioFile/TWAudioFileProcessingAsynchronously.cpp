// Queued processing: one serial queue runs the processes one at a time, in the order queued.

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "Platform/Foundation/DispatchQueue.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"

namespace {

class ProcessFactory {
public:
    /// Made on first use and kept until the process ends.
    static ProcessFactory& sharedInstance() {
        static ProcessFactory* const instance = new ProcessFactory;
        return *instance;
    }

    /// Numbers the process and queues its work; queued under the lock, so that processes run in
    /// the order of their numbers also when several threads queue at once.
    void queue(std::function<void(std::int64_t)> work) {
        std::lock_guard lock(mutex_);
        const std::int64_t number = lastProcessID_++;
        processIDs_.push_back(number);
        processQueue_->async([work = std::move(work), number] { work(number); });
    }

    void finish(std::int64_t number) {
        std::lock_guard lock(mutex_);
        processIDs_.erase(std::remove(processIDs_.begin(), processIDs_.end(), number), processIDs_.end());
    }

    std::int64_t queuedCount() const {
        std::lock_guard lock(mutex_);
        return static_cast<std::int64_t>(processIDs_.size());
    }
    std::int64_t scheduledCount() const {
        std::lock_guard lock(mutex_);
        return lastProcessID_;
    }
    std::int64_t completedCount() const {
        std::lock_guard lock(mutex_);
        return lastProcessID_ - static_cast<std::int64_t>(processIDs_.size());
    }

private:
    ProcessFactory() : processQueue_(platform::DispatchQueue::makeSerial("TWAudioFileProcessQueue")) {}

    mutable std::mutex mutex_;
    std::vector<std::int64_t> processIDs_;
    std::int64_t lastProcessID_ = 0;
    std::shared_ptr<platform::DispatchQueue> processQueue_;
};

struct ProcessTexts {
    const char* start;
    const char* completion;
    const char* failure;
    const char* arrow;
};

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
    auto work = [source = std::move(source), &texts, runTogether, operation = std::move(operation),
                 completionHandler = std::move(completionHandler), function](std::int64_t number) {
        const TWLogOptions options{.function = function};
        const std::string sourceName = source ? source->fileNamePlusExtension() : std::string();
        const std::string process = "(process #" + std::to_string(number) + ")";
        TWLog(texts.start + twAudioFileQuoted(sourceName) + " " + process, options);
        std::shared_ptr<TWAudioFile> result;
        std::optional<platform::Error> error;
        try {
            if (!source) throw TWAudioFile::fileError();
            result = operation(*source);
            if (!result) throw TWAudioFile::fileError();
        } catch (const platform::Error& failure) {
            error = failure;
        } catch (const std::exception&) {
            error = TWAudioFile::fileError();
        }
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
            TWLog(texts.failure + twAudioFileQuoted(sourceName) + texts.arrow + "Error: " +
                      twAudioFileQuoted(error->description()) + " " + process,
                  options);
        }
        if (completionHandler) completionHandler(std::move(result), std::move(error));
    };
    ProcessFactory::sharedInstance().queue(std::move(work));
}

} // namespace

void TWAudioFile::normalizeAsynchronously(BaseDirectory baseDir, std::string name, float newMaxLevel,
                                          CompletionHandler completionHandler) {
    twAudioFileQueueProcess(
        weak_from_this().lock(), kNormalizeTexts, false,
        [baseDir, name = std::move(name), newMaxLevel](TWAudioFile& source) {
            return source.normalized(baseDir, name, newMaxLevel);
        },
        std::move(completionHandler), "queueNormalizeAsyncProcess(sourceFile:baseDir:name:newMaxLevel:completionHandler:)");
}

void TWAudioFile::reverseAsynchronously(BaseDirectory baseDir, std::string name, CompletionHandler completionHandler) {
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
            if (!file) throw fileError();
            return source.appendedBy(*file, baseDir, name);
        },
        std::move(completionHandler),
        "queueAppendAsyncProcess(sourceFile:appendedFile:baseDir:name:completionHandler:)");
}

void TWAudioFile::extractAsynchronously(std::int64_t fromSample, std::int64_t toSample, BaseDirectory baseDir,
                                        std::string name, CompletionHandler completionHandler) {
    twAudioFileQueueProcess(
        weak_from_this().lock(), kExtractTexts, false,
        [fromSample, toSample, baseDir, name = std::move(name)](TWAudioFile& source) {
            return source.extracted(fromSample, toSample, baseDir, name);
        },
        std::move(completionHandler),
        "queueExtractAsyncProcess(sourceFile:fromSample:toSample:baseDir:name:completionHandler:)");
}

std::int64_t TWAudioFile::queuedAsyncProcessCount() { return ProcessFactory::sharedInstance().queuedCount(); }
std::int64_t TWAudioFile::scheduledAsyncProcessesCount() { return ProcessFactory::sharedInstance().scheduledCount(); }
std::int64_t TWAudioFile::completedAsyncProcessesCount() { return ProcessFactory::sharedInstance().completedCount(); }
