// The built bundle found on LV2_PATH by the framework's component scan (Debian's LV2 folder on the
// path too: it holds the core vocabulary that makes the plug-in's class an instrument), created as an instrument
// unit and played through TWAudioUnitInstrument on the shared engine in offline rendering. Note 69
// must sound at 440 Hz, measured from the spectrum of what the engine rendered.
//
// As in the lilv host test, the module's start-up timers run on real time and it drops a note
// while it starts up: the note is played again until it sounds (at most 30 s).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/Hosted/AudioUnitComponent.hpp"
#include "Tonewright/Common/Internals/AudioUnitHost/TWAudioUnitInstrument.hpp"
#include "Tonewright/Common/Internals/AudioUnitHost/TWAudioUnitManager.hpp"
#include "tests/kestrix/plugin/host/LV2HostSupport.hpp"
#include "tests/support/Spectrum.hpp"
#include "tests/tonewright/internals/HostedBundles.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace kestrix_hosted_instrument_test {

using namespace kestrix_lv2_host;

constexpr std::uint32_t kFrames = 1024;

class HostedKestrix : public kxtest::ManagerTest {
protected:
    void SetUp() override {
        kxtest::ManagerTest::SetUp();
        path_ = std::make_unique<kxtest::LV2PathScope>("/usr/lib/lv2:" + bundleSearchPath());
    }
    void TearDown() override {
        kxtest::ManagerTest::TearDown();
        path_.reset();
    }

    /// The instrument unit made from the listed component of the plug-in's URI; null when it is not
    /// listed or not made.
    static std::shared_ptr<platform::AudioUnitMIDIInstrument> createKestrix() {
        const auto list = platform::AudioUnitComponentManager::shared().components(nullptr);
        const auto found = std::find_if(list.begin(), list.end(),
                                        [](const auto& component) { return component.identifier == kPluginURI; });
        EXPECT_NE(found, list.end()) << "no " << kPluginURI << " listed";
        if (found == list.end()) return nullptr;
        std::shared_ptr<platform::AudioUnitMIDIInstrument> made;
        TWAudioUnitManager::createInstrumentAudioUnit(found->audioComponentDescription,
                                                      [&](auto unit) { made = std::move(unit); });
        return made;
    }

    /// One rendered block of the shared engine, left + right appended to `out`.
    static void render(platform::PCMBuffer& buffer, std::vector<float>& out) {
        ASSERT_EQ(engine()->renderOffline(kFrames, buffer), platform::ManualRenderingStatus::Success);
        const auto channels = buffer.floatChannelData();
        for (std::uint32_t i = 0; i < kFrames; ++i) out.push_back(channels[0][i] + channels[1][i]);
    }

private:
    std::unique_ptr<kxtest::LV2PathScope> path_;
};

// Layer 2's pulse oscillator chosen through the unit's parameter tree, note 69 played through the
// instrument node sounds at 440 Hz (± 1 %), finite throughout.
TEST_F(HostedKestrix, Note69PlayedThroughTheInstrumentSoundsAt440Hz) {
    auto unit = createKestrix();
    ASSERT_NE(unit, nullptr);
    const auto parameters = unit->auAudioUnit()->parameterTree()->allParameters();
    for (const auto& [symbol, value] : pulseOnLayer2()) {
        const auto parameter = std::find_if(parameters.begin(), parameters.end(),
                                            [&](const auto& p) { return p->identifier() == symbol; });
        ASSERT_NE(parameter, parameters.end()) << symbol;
        (*parameter)->setValue(value);
    }
    auto instrument = TWAudioUnitInstrument::make(unit);
    TWManager::setOutput(instrument);
    TWManager::start();
    auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), kFrames);
    const double rate = TWSettings::sampleRate();
    // 0.1 s from the note's start skipped, then 32768 frames.
    const auto begin = static_cast<std::size_t>(rate / 10);
    constexpr std::size_t n = 32768;

    std::vector<float> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool heard = false;
    while (!heard && std::chrono::steady_clock::now() < deadline) {
        out.clear();
        instrument->playWithAdjustment(69, 100, 0, 0);
        for (int i = 0; i < 4; ++i) render(*buffer, out);
        heard = std::any_of(out.begin(), out.end(), [](float sample) { return std::fabs(sample) > 0.01f; });
        if (!heard) {
            instrument->stop(69);
            render(*buffer, out);
        }
    }
    ASSERT_TRUE(heard) << "note 69 was not heard within 30 s";
    while (out.size() < begin + n) render(*buffer, out);
    instrument->stop(69);
    TWManager::stop();

    ASSERT_TRUE(std::all_of(out.begin(), out.end(), [](float sample) { return std::isfinite(sample); }));
    EXPECT_NEAR(kxtest::peakFrequency(out, begin, n, rate), 440.0, 4.4);
}

} // namespace kestrix_hosted_instrument_test
