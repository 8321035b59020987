#include "Tonewright/Native/Kernels/TWMandolinDSPKernel.hpp"

#include <algorithm>
#include <cmath>

#include <stk/Mandolin.h>
#include <stk/Stk.h>

#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Native/Kernels/TWRawWaves.hpp"

namespace {

/// A request's note number: the course, with this bit for a frequency (else a pluck).
constexpr std::uint8_t mandolinFrequencyRequest = 0x80;
/// STK's strings hold the period of 100 Hz (the lowest frequency they are made for); a string
/// above a quarter of the rate leaves its delay line's range. Both strings of a course (the
/// second at frequency × detune) are kept inside, where STK does not warn.
constexpr double mandolinLowestFrequency = 100;

float mandolinClamp(float value, float highest) { return std::clamp(value, 0.0F, highest); }

} // namespace

TWMandolinDSPKernel::TWMandolinDSPKernel() = default;

TWMandolinDSPKernel::~TWMandolinDSPKernel() {
    const auto lock = tw::lockSTKGlobals();
    for (auto& course : courses_) course.reset();
}

void TWMandolinDSPKernel::init(int channelCount, double rate) {
    channels = channelCount;
    const std::optional<std::filesystem::path> folder = tw::prepareRawWaveFolder(
        {"mand1.raw", "mand2.raw", "mand3.raw", "mand4.raw", "mand5.raw", "mand6.raw", "mand7.raw", "mand8.raw",
         "mand9.raw", "mand10.raw", "mand11.raw", "mand12.raw", "mandpluk.raw"});
    const auto lock = tw::lockSTKGlobals();
    for (auto& course : courses_) course.reset();
    plucked_ = {};
    if (!folder) return;
    if (!(rate >= 1000 && rate <= 768000)) {
        TWLog("TWMandolinDSPKernel", "cannot play at sample rate", rate);
        return;
    }
    rate_ = rate;
    stk::Stk::setRawwavePath(folder->string());
    try {
        for (auto& course : courses_) course = std::make_unique<stk::Mandolin>(mandolinLowestFrequency);
    } catch (const stk::StkError& error) {
        TWLog("TWMandolinDSPKernel", "could not make its STK instruments:", error.what());
        for (auto& course : courses_) course.reset();
    }
    // After the courses exist: they follow the new rate through STK's rate alerts.
    tw::setSTKSampleRate(rate);
    appliedBodyRate_ = 0;
    if (courses_[0] != nullptr) {
        for (int c = 0; c < courseCount; ++c) courses_[c]->setFrequency(courseFrequencies_[c]);
    }
}

void TWMandolinDSPKernel::setDetune(float value) {
    if (std::isnan(value)) return;
    const float detune = mandolinClamp(value, 10);
    detune_.store(detune, std::memory_order_relaxed);
    detuneRamper_.setImmediate(detune);
}

void TWMandolinDSPKernel::setBodySize(float value) {
    if (std::isnan(value)) return;
    const float size = mandolinClamp(value, 3);
    bodySize_.store(size, std::memory_order_relaxed);
    bodySizeRamper_.setImmediate(size);
}

void TWMandolinDSPKernel::setFrequency(float frequency, int course) {
    if (course < 0 || course >= courseCount || !(frequency > 0) || std::isinf(frequency)) return;
    requests_.push({static_cast<std::uint8_t>(course | mandolinFrequencyRequest), 0, frequency});
}

void TWMandolinDSPKernel::pluck(int course, float position, int velocity) {
    if (course < 0 || course >= courseCount || std::isnan(position)) return;
    playing_.store(true, std::memory_order_relaxed);
    requests_.push({static_cast<std::uint8_t>(course), static_cast<std::uint8_t>(std::clamp(velocity, 0, 127)),
                    std::clamp(position, 0.0F, 1.0F)});
}

void TWMandolinDSPKernel::mute(int /*course*/) {}

void TWMandolinDSPKernel::setParameter(std::uint64_t address, float value) {
    if (std::isnan(value)) return;
    if (address == TWMandolinParameterDetune) detuneRamper_.setUIValue(mandolinClamp(value, 10));
    else if (address == TWMandolinParameterBodySize) bodySizeRamper_.setUIValue(mandolinClamp(value, 3));
}

float TWMandolinDSPKernel::getParameter(std::uint64_t address) {
    if (address == TWMandolinParameterDetune) return detuneRamper_.getUIValue();
    if (address == TWMandolinParameterBodySize) return bodySizeRamper_.getUIValue();
    return 0;
}

void TWMandolinDSPKernel::startRamp(std::uint64_t address, float value, std::uint32_t duration) {
    if (std::isnan(value)) return;
    if (address == TWMandolinParameterDetune) detuneRamper_.startRamp(mandolinClamp(value, 10), duration);
    else if (address == TWMandolinParameterBodySize) bodySizeRamper_.startRamp(mandolinClamp(value, 3), duration);
}

void TWMandolinDSPKernel::reset() { initialized_.store(true, std::memory_order_relaxed); }

void TWMandolinDSPKernel::applyRequests() {
    const double highest = rate_ / 4;
    requests_.drain([&](const TWNoteRequest& request) {
        const int course = request.noteNumber & ~mandolinFrequencyRequest;
        if (request.noteNumber & mandolinFrequencyRequest) {
            courseFrequencies_[course] =
                static_cast<float>(std::clamp(static_cast<double>(request.frequency), mandolinLowestFrequency, highest));
            // STK retunes the second string to the new frequency × the detune in force, which was
            // kept in range for the old frequency only: detune 1 first. The frame loop sets the
            // course's detune again before the next tick.
            courses_[course]->setDetune(1);
            courses_[course]->setFrequency(courseFrequencies_[course]);
        } else {
            courses_[course]->pluck(request.velocity / 127.0, request.frequency);
            plucked_[course] = true;
        }
    });
}

void TWMandolinDSPKernel::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    if (courses_[0] != nullptr) applyRequests();
    const bool sounding = courses_[0] != nullptr && playing_.load(std::memory_order_relaxed);
    const double highest = rate_ / 4;
    for (std::uint32_t i = 0; i < frameCount; ++i) {
        const float detune = detuneRamper_.getAndStep();
        const float bodySize = bodySizeRamper_.getAndStep();
        float sample = 0;
        if (courses_[0] != nullptr) {
            // STK warns (allocating) for a body rate that is not finite and for a second string
            // outside the delay range: a body size of 0 reads as 1/100, the detune is kept so that
            // frequency × detune stays in the strings' range.
            const double bodyRate = 1.0 / std::max(static_cast<double>(bodySize), 0.01);
            const bool newBodyRate = bodyRate != appliedBodyRate_;
            appliedBodyRate_ = bodyRate;
            for (int c = 0; c < courseCount; ++c) {
                const double frequency = courseFrequencies_[c];
                const double courseDetune =
                    std::clamp(static_cast<double>(detune), mandolinLowestFrequency / frequency, highest / frequency);
                // Set on every frame, changed or not: STK's setDetune retunes the second string
                // anew, which is part of the sound.
                courses_[c]->setDetune(courseDetune);
                if (newBodyRate) courses_[c]->setBodySize(bodyRate);
            }
            if (sounding) {
                double sum = 0;
                for (int c = 0; c < courseCount; ++c) {
                    if (plucked_[c]) sum += courses_[c]->tick(0);
                }
                sample = static_cast<float>(sum);
                if (!std::isfinite(sample)) sample = 0;
            }
        }
        if (outBufferList != nullptr) {
            for (std::uint32_t c = 0; c < outBufferList->numberBuffers; ++c) {
                outBufferList->channel(c)[bufferOffset + i] = sample;
            }
        }
    }
}
