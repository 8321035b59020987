// Silent files and the time of a buffer's peak.

#include <algorithm>
#include <limits>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioFormatSettings.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Internals/Utilities/PCMBufferPeak.hpp"

// Writes files of silence and finds the time of a buffer's peak. A silent file is made through
// writeIn, filled from one reused buffer, closed and then opened again from its path, so the
// caller gets a file object opened on finished data. Negative and oversized counts throw before a
// file is made.
std::shared_ptr<TWAudioFile> TWAudioFile::silent(std::int64_t samples, BaseDirectory baseDir,
                                                 const std::optional<std::string>& name) {
    if (samples < 0) {
        TWLog("ERROR TWAudioFile: cannot create silent TWAUdioFile with negative samples count");
        throw fileError();
    }
    // The same limit as for sample lists; the zeros are written block by block rather than held.
    if (samples > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) throw fileError();
    std::filesystem::path url;
    {
        const platform::AudioFormat framework = TWSettings::audioFormat();
        platform::AudioFormatSettings settings = framework.settings();
        // Silence is written in stereo; with 0 samples the framework's channel count stays.
        if (samples > 0) settings.set(platform::kNumberOfChannelsKey, std::int64_t{2});
        auto file = writeIn(baseDir, name, settings);
        url = file->url();
        constexpr std::int64_t kBlockFrames = 65536;
        std::shared_ptr<platform::PCMBuffer> zeros;
        if (samples > 0) {
            zeros = platform::PCMBuffer::make(file->processingFormat(),
                                              static_cast<std::uint32_t>(std::min(samples, kBlockFrames)));
        }
        // 70000 samples go out as 65536 and then 4464. The buffer is resized before each write,
        // and the same length is then taken off the rest.
        for (std::int64_t left = samples; zeros && left > 0; left -= zeros->frameLength()) {
            zeros->setFrameLength(static_cast<std::uint32_t>(std::min(left, kBlockFrames)));
            try {
                file->write(*zeros);
            } catch (const platform::Error& failure) {
                TWLog("Cannot writeFromBuffer: " + failure.description());
                throw;
            }
        }
    }
    // The block above has ended, which released the writer, so the file is closed before it is
    // read.
    return std::make_shared<TWAudioFile>(url);
}

double TWAudioFile::findPeak(const platform::PCMBuffer& buffer) {
    const auto found = tw::peak(buffer);
    // A buffer without a peak gives 0, the same value as a peak on the first frame.
    return found ? found->time : 0;
}
