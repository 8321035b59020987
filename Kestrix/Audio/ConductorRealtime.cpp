// The conductor's hand-offs from a render thread: the jobs it stores there and the main-queue
// drain that delivers the real-time posts, writes the real-time console lines and runs the jobs.

#include <cstdint>
#include <memory>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/AppUtilities.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/RealtimeSignal.hpp"

thread_local bool Conductor::runningStoredJob_ = false;

bool Conductor::appliesOnMainQueue(BaseParameter parameter) noexcept {
    switch (parameter.value()) {
    // read sound tables and sample files
    case BaseParameter::layer1Sound:
    case BaseParameter::layer2Sound:
    // stop notes: every voice, a layer's notes, or the held notes with "AllNotesOff"
    case BaseParameter::monoEnable:
    case BaseParameter::glideEnable:
    case BaseParameter::layer1OscMode:
    case BaseParameter::layer2OscMode:
    case BaseParameter::layer2Waveform:
    case BaseParameter::arpEnable:
    case BaseParameter::seqEnable:
        return true;
    default:
        return false;
    }
}

bool Conductor::appliesInPlaceOnHostTime(BaseParameter parameter) noexcept {
    switch (parameter.value()) {
    case BaseParameter::layer1OscMode:
    case BaseParameter::layer2OscMode:
    case BaseParameter::layer2Waveform:
    case BaseParameter::monoEnable:
    case BaseParameter::glideEnable:
    case BaseParameter::arpEnable:
    case BaseParameter::seqEnable:
        return true;
    default:
        return false;
    }
}

bool Conductor::pushRealtimeJob(const RealtimeJob& job) noexcept {
    if (realtimeJobs_->push(job)) {
        LocalNotificationCenter::realtimeSignal().raise();
        return true;
    }
    droppedRealtimeJobs_.fetch_add(1, std::memory_order_relaxed);
    return false;
}

std::size_t Conductor::drainRealtimeWork() {
    LocalNotificationCenter::shared().deliverRealtimePosts();
    drainRealtimeConsole();
    // At most one queue's worth per call, so jobs stored meanwhile wait for the next drain.
    std::size_t taken = 0;
    RealtimeJob job;
    while (taken < realtimeJobCapacity && realtimeJobs_->pop(job)) {
        ++taken;
        runRealtimeJob(job);
    }
    return taken;
}

void Conductor::runRealtimeJob(const RealtimeJob& job) {
    const std::weak_ptr<Conductor> weak = weak_from_this();
    const auto onMIDIQueue = [&](auto work) {
        midiProcessingQueue->async([weak, work] {
            if (const auto self = weak.lock()) work(*self);
        });
    };
    switch (job.kind) {
    case RealtimeJob::Kind::applyParameter: {
        const auto parameter = parameterTree->parameterWithAddress(job.address);
        if (!parameter) return;
        // A change applied in place after this one (on the main queue meanwhile) stands.
        if (job.address < changesAppliedInPlace_.size() &&
            static_cast<std::int32_t>(changesAppliedInPlace_[job.address].load(std::memory_order_relaxed) - job.change) > 0)
            return;
        {
            // Cleared however the step ends: a step that throws (a sound file) leaves no flag set.
            struct InStoredJob {
                InStoredJob() noexcept { runningStoredJob_ = true; }
                ~InStoredJob() { runningStoredJob_ = false; }
            } const inStoredJob;
            applyParameterChange(*parameter, job.value);
        }
        if (const auto base = BaseParameter::fromAddress(job.address)) postParameterChange(*base, job.value);
        return;
    }
    case RealtimeJob::Kind::controlChange:
        onMIDIQueue([controller = job.first, value = job.second](Conductor& self) {
            self.applyControlChange(controller, value);
        });
        return;
    case RealtimeJob::Kind::modWheel:
        onMIDIQueue([value = job.second](Conductor& self) { self.applyModWheelFromMIDI(value); });
        return;
    case RealtimeJob::Kind::modWheelPost:
        postModWheelChange(job.second);
        return;
    case RealtimeJob::Kind::sustain:
        onMIDIQueue([value = job.second](Conductor& self) { self.applySustainFromMIDI(value); });
        return;
    case RealtimeJob::Kind::pitchBend:
        onMIDIQueue([position = job.value](Conductor& self) { self.applyPitchBendFromMIDI(position); });
        return;
    case RealtimeJob::Kind::restartOwnClock:
        restartOwnClock();
        return;
    }
}

void Conductor::restartOwnClock() noexcept {
    internalBeatPosition.store(0);
    PirrowSequencer& seq = *instrument->seq;
    seq.setPreviousStepPosition(0);
    seq.setCurrentStepIndex(0);
    seq.setArpIndex(0);
}
