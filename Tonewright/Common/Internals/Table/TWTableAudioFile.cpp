// Wave tables read from and written to audio files.

#include <algorithm>
#include <string>

#include "Platform/Foundation/Error.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/Table/TWTable.hpp"

namespace {

constexpr const char* kTableFile = "TWTable+TWAudioFile.cpp";

/// The file's first channel when it holds the file's frames; logs and gives none otherwise.
const std::vector<float>* firstChannel(const TWAudioFile::ChannelData& channels, std::int64_t frames,
                                       const char* function) {
    if (channels.empty() || static_cast<std::int64_t>(channels.front().size()) < frames) {
        TWLog("TWTable: the file holds fewer samples than its length of", frames, "frames",
              TWLogOptions{.type = OSLogType::Error, .file = kTableFile, .function = function});
        return nullptr;
    }
    return &channels.front();
}

} // namespace

TWTable::TWTable(TWAudioFile& file) : TWTable(std::vector<float>(), 0, TWTableType::sine) {
    const std::int64_t frames = std::max<std::int64_t>(file.samplesCount(), 0);
    const auto& channels = file.floatChannelData();
    if (!channels) {
        // Samples that are not floats leave the sine the table is first made as.
        content_ = TWTable(TWTableType::sine, 0, frames).content_;
        return;
    }
    // Checked before anything is allocated: a header may claim more frames than the file holds.
    if (const std::vector<float>* first = firstChannel(*channels, frames, "init(file:)")) {
        content_.assign(first->begin(), first->begin() + frames);
    }
}

std::shared_ptr<TWTable> TWTable::fromAudioFile(const std::filesystem::path& url) {
    std::shared_ptr<TWAudioFile> file;
    try {
        file = std::make_shared<TWAudioFile>(url);
    } catch (const platform::Error& error) {
        TWLog(error.localizedDescription(), TWLogOptions{.file = kTableFile, .function = "fromAudioFile(_:)"});
        return nullptr;
    }
    const auto& channels = file->floatChannelData();
    if (!channels) return nullptr;
    const std::int64_t frames = std::max<std::int64_t>(file->samplesCount(), 0);
    const std::vector<float>* first = firstChannel(*channels, frames, "fromAudioFile(_:)");
    if (first == nullptr) return nullptr;
    return std::shared_ptr<TWTable>(
        new TWTable(std::vector<float>(first->begin(), first->begin() + frames), 0, TWTableType::sine));
}

void TWTable::writeToAudioFile(const std::string& name) const {
    try {
        // The name is a file name in the temporary folder, nothing that reaches beyond it.
        if (name == "." || name == ".." || name.find('/') != std::string::npos) throw TWAudioFile::fileError();
        TWAudioFile::createFileFromFloats({content_}, TWAudioFile::BaseDirectory::temp, name);
    } catch (const platform::Error&) {
        TWLog("cannot write to " + name, TWLogOptions{.file = kTableFile, .function = "writeToAudioFile(_:)"});
        throw;
    }
}
