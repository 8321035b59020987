#pragma once
// Internal to the engine: the render path over a published snapshot. Everything here runs on the
// render thread: no allocation, no lock, no exception, no recursion through the graph.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/GraphSnapshot.hpp"
#include "Platform/Audio/RenderProfiler.hpp"
#include "Platform/Audio/SourceNode.hpp"

namespace platform {

namespace graph {

inline std::uint32_t bytesFor(std::uint32_t frames) { return frames * static_cast<std::uint32_t>(sizeof(float)); }

// A list over `frames` frames of `list` starting at `offset`.
inline void sliceList(const AudioBufferList& list, std::uint32_t offset, std::uint32_t frames,
                      AudioBufferList& slice) {
    slice.numberBuffers = list.numberBuffers;
    for (std::uint32_t k = 0; k < list.numberBuffers; ++k) {
        slice.buffers[k].numberChannels = list.buffers[k].numberChannels;
        slice.buffers[k].dataByteSize = bytesFor(frames);
        slice.buffers[k].data = list.buffers[k].data ? list.channel(k) + offset : nullptr;
    }
}

inline void zeroList(AudioBufferList& list, std::uint32_t frames) {
    for (std::uint32_t k = 0; k < list.numberBuffers; ++k) {
        if (list.buffers[k].data) std::memset(list.buffers[k].data, 0, bytesFor(frames));
    }
}

// The list is as pointAtStorage left it for `frames`: the node rendered into the bus's storage.
inline bool atStorage(const BusCache& target, std::uint32_t stride, std::uint32_t frames) {
    static_assert(sizeof(AudioBuffer) == 16 && offsetof(AudioBuffer, dataByteSize) == 4);
    const std::uint32_t channels = target.channels;
    if (target.list.numberBuffers != channels) return false;
    // Each buffer as two words: {numberChannels, dataByteSize} and the data pointer.
    const std::uint64_t sizes = 1u | std::uint64_t{bytesFor(frames)} << 32;
    auto data = reinterpret_cast<std::uintptr_t>(target.storage);
    if (channels == 1) {
        std::uint64_t words[2];
        std::memcpy(words, &target.list.buffers[0], sizeof words);
        return ((words[0] ^ sizes) | (words[1] ^ data)) == 0;
    }
    const std::uintptr_t step = std::uintptr_t{stride} * sizeof(float);
    std::uint64_t differ = 0;
    for (std::uint32_t k = 0; k < channels; ++k, data += step) {
        std::uint64_t words[2];
        std::memcpy(words, &target.list.buffers[k], sizeof words);
        differ |= (words[0] ^ sizes) | (words[1] ^ data);
    }
    return differ == 0;
}

} // namespace graph

// Renders one cycle of a snapshot: every node in the snapshot's order, each once, its pulls
// reading the caches of sources already rendered, then the output node into the caller's
// buffers. Cycles of one snapshot never overlap (the engine's cycle flag).
class GraphRenderer {
public:
    static ManualRenderingStatus render(graph::Snapshot& snapshot, std::uint64_t cycle, std::uint32_t frames,
                                        AudioBufferList& output, const AudioTimeStamp& timeStamp,
                                        const AudioBufferList* deviceInput);
    // Pulls input bus `bus` of `node` as a cycle of its own: its sources render anew for this
    // time and length. NoConnection when the snapshot does not render the node.
    static OSStatus pullNodeInput(graph::Snapshot& snapshot, std::uint64_t cycle, const AudioNode& node,
                                  AudioNodeBus bus, RenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                                  std::uint32_t frames, AudioBufferList& data);

    // The pull a node of a snapshot renders with.
    static RenderPull pullFor(graph::PullContext& context) {
        return RenderPull(&pullInput, &context, &sourceOf, &readInput);
    }

    // RenderPull::read over many inputs of one render call, with the common case inline: the
    // engine's pull of a bus this cycle has rendered for this time and length.
    class InputReader {
    public:
        InputReader(const RenderPull& pull, const AudioTimeStamp& timeStamp, std::uint32_t frames)
            : pull_(pull), timeStamp_(timeStamp), frames_(frames),
              context_(pull.read_ == &readInput ? static_cast<const graph::PullContext*>(pull.context_) : nullptr),
              cycle_(context_ ? context_->snapshot->cycle : 0), sampleTime_(timeStamp.sampleTime),
              direct_(context_ && &timeStamp == context_->snapshot->cycleStamp) {}

        // `gains`: the mixer's kept gains for the input, or null.
        const AudioBufferList* read(AudioNodeBus inputBus, RenderActionFlags& flags, const AudioNode*& source,
                                    graph::MixGains*& gains) const {
            gains = nullptr;
            if (!context_) return pull_.read(flags, timeStamp_, frames_, inputBus, source);
            source = nullptr;
            if (inputBus >= context_->inputCount) return nullptr;
            const graph::InputLink& link = context_->links[inputBus];
            gains = link.gains;
            const graph::BusCache* bound = link.bus;
            if (!bound) return nullptr;
            if (bound->scratch) return readScratch(*context_->snapshot, link, flags, timeStamp_, frames_, source);
            if (bound->renderedCycle != cycle_ || bound->renderedSampleTime != sampleTime_ ||
                bound->renderedFrames != frames_ || bound->busy) [[unlikely]] {
                return readRendering(*context_->snapshot, link, flags, timeStamp_, frames_, source);
            }
            if (bound->status != RenderStatus::NoErr) return nullptr;
            flags |= bound->flags & RenderAction::OutputIsSilence;
            source = link.node;
            return &bound->list;
        }

        // Whether input `inputBus` starts a run of direct sources: scratch buses of SourceNodes,
        // read for the cycle's time stamp.
        bool directAt(AudioNodeBus inputBus) const {
            return direct_ && inputBus < context_->inputCount && context_->links[inputBus].direct;
        }

        // Renders the run of direct sources from `inputBus` (directAt) up to `end`, handing each
        // that is not silent to `mix(list, source node, kept gains)` (a mixer's links keep
        // gains); returns the bus after the run. Each renders into the scratch and is handed over
        // without a render record: its one reader reads it once per render. So that no record
        // claims the scratch's samples, the holder gives it up first. A render that failed or
        // left its list elsewhere is settled and recorded as any render into the scratch (its bus
        // the holder); a bus away from the scratch or set for another length goes through
        // readScratch.
        template <class Mix>
        AudioNodeBus readDirect(AudioNodeBus inputBus, AudioNodeBus end, Mix&& mix) const {
            graph::Snapshot& snapshot = *context_->snapshot;
            const graph::InputLink* link = context_->links + inputBus;
            const graph::InputLink* const last = context_->links + std::min(end, context_->inputCount);
            // Fixed for the run: nothing a block can reach changes them.
            const std::uint32_t frames = frames_;
            const std::uint32_t stride = snapshot.stride;
            const float* const scratch = snapshot.scratch;
            for (; link != last && link->direct; ++link) {
                graph::BusCache& bus = *link->bus;
                const AudioBufferList* input = &bus.list;
                const AudioNode* source = link->node;
                RenderActionFlags rendered = 0;
                if (bus.listFrames != frames || bus.storage != scratch) [[unlikely]] {
                    input = readScratch(snapshot, *link, rendered, timeStamp_, frames, source);
                } else {
                    if (snapshot.scratchHolder) [[unlikely]] {
                        snapshot.scratchHolder->renderedCycle = 0;
                        snapshot.scratchHolder = nullptr;
                    }
                    RenderProfiler* const profiler = snapshot.profiler;
                    if (profiler) [[unlikely]] profiler->begin();
                    const OSStatus status = link->direct->renderBlock(rendered, timeStamp_, frames, bus.list);
                    if (profiler) [[unlikely]] profiler->end(*link->node);
                    if (status != RenderStatus::NoErr || !graph::atStorage(bus, stride, frames)) [[unlikely]] {
                        snapshot.scratchHolder = &bus;
                        RenderActionFlags settled = 0;
                        input = settleScratch(snapshot, *link, status, rendered, settled, timeStamp_, frames, source);
                        rendered = settled;
                    } else {
                        noteRendered(snapshot, *link->entry, snapshot.cycleTime);
                    }
                }
                if (!input || (rendered & RenderAction::OutputIsSilence) || input->numberBuffers == 0) continue;
                mix(*input, *source, *link->gains);
            }
            return static_cast<AudioNodeBus>(link - context_->links);
        }

    private:
        const RenderPull& pull_;
        const AudioTimeStamp& timeStamp_;
        std::uint32_t frames_;
        const graph::PullContext* context_; // null: not the engine's pull
        std::uint64_t cycle_;
        double sampleTime_;
        bool direct_; // rendering for the cycle's time stamp: direct sources render directly
    };

private:
    static const AudioNode* sourceOf(void* context, AudioNodeBus inputBus);
    static OSStatus pullInput(void* context, RenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                              std::uint32_t frames, AudioNodeBus inputBus, AudioBufferList& data);
    static const AudioBufferList* readInput(void* context, RenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                                            std::uint32_t frames, AudioNodeBus inputBus, const AudioNode*& source);
    static const AudioBufferList* readRendering(graph::Snapshot& snapshot, const graph::InputLink& link,
                                                RenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                                                std::uint32_t frames, const AudioNode*& source);
    static const AudioBufferList* readScratch(graph::Snapshot& snapshot, const graph::InputLink& link,
                                              RenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                                              std::uint32_t frames, const AudioNode*& source);
    static const AudioBufferList* settleScratch(graph::Snapshot& snapshot, const graph::InputLink& link,
                                                OSStatus status, RenderActionFlags rendered, RenderActionFlags& flags,
                                                const AudioTimeStamp& timeStamp, std::uint32_t frames,
                                                const AudioNode*& source);
    static void settle(graph::Snapshot& snapshot, graph::NodeEntry& entry, graph::BusCache& target, OSStatus status,
                       RenderActionFlags flags, const AudioTimeStamp& timeStamp, std::uint32_t frames,
                       const graph::RenderTime& time, bool intoScratch);
    static OSStatus sourceBus(graph::Snapshot& snapshot, const graph::InputLink& link, const AudioTimeStamp& timeStamp,
                              std::uint32_t frames, graph::BusCache*& cache);
    static OSStatus renderBus(graph::Snapshot& snapshot, graph::NodeEntry& entry, graph::BusCache& target,
                              AudioNodeBus bus, const AudioTimeStamp& timeStamp, std::uint32_t frames,
                              graph::BusCache*& cache);
    static OSStatus renderInto(graph::Snapshot& snapshot, graph::NodeEntry& entry, graph::BusCache& target,
                               AudioNodeBus bus, const AudioTimeStamp& timeStamp, std::uint32_t frames,
                               const graph::RenderTime& time, bool intoScratch = false);
    static void noteRendered(graph::Snapshot& snapshot, graph::NodeEntry& entry, const graph::RenderTime& time);
    static graph::RenderTime renderTimeOf(const AudioTimeStamp& timeStamp, double sampleRate);
};

inline void GraphRenderer::noteRendered(graph::Snapshot& snapshot, graph::NodeEntry& entry, const graph::RenderTime& time) {
    if (entry.notedCycle == snapshot.cycle) return;
    entry.notedCycle = snapshot.cycle;
    entry.node->noteRendered(time.sampleTime, time.hostTime, time.sampleRate, time.timeFlags);
}

} // namespace platform
