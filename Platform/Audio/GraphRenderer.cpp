#include "Platform/Audio/GraphRenderer.hpp"

#include <algorithm>
#include <cstddef>

#include "Platform/Audio/IONodes.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Platform/Audio/Tap.hpp"

namespace platform {

using graph::BusCache;
using graph::bytesFor;
using graph::InputLink;
using graph::NodeEntry;
using graph::PullContext;
using graph::Snapshot;
using graph::zeroList;

namespace {

// Which channel of a bus with `channels` channels feeds buffer k of a reader: the same one, a
// mono bus's only one, or none (null: silence).
const float* channelFor(const AudioBufferList& bus, std::uint32_t k) {
    const std::uint32_t channels = bus.numberBuffers;
    if (k < channels) return bus.channel(k);
    if (channels == 1) return bus.channel(0);
    return nullptr;
}

// Hands a rendered bus to a reader: pointers where the reader has none, else copies.
void deliver(const BusCache& cache, const float* silence, std::uint32_t frames, AudioBufferList& data) {
    if (data.numberBuffers == 0) data.numberBuffers = cache.list.numberBuffers;
    data.numberBuffers = std::min(data.numberBuffers, AudioBufferList::kMaxBuffers);
    for (std::uint32_t k = 0; k < data.numberBuffers; ++k) {
        const float* source = channelFor(cache.list, k);
        if (!source) source = silence;
        AudioBuffer& buffer = data.buffers[k];
        if (!buffer.data) {
            buffer.data = const_cast<float*>(source);
        } else if (buffer.data != source) {
            std::memcpy(buffer.data, source, bytesFor(frames));
        }
        buffer.numberChannels = 1;
        buffer.dataByteSize = bytesFor(frames);
    }
}

void pushTap(Tap& tap, std::uint32_t tapChannels, const AudioBufferList& list, const float* silence,
             std::uint32_t frames, const AudioTimeStamp& timeStamp) {
    if (list.numberBuffers == tapChannels) {
        tap.push(list, frames, timeStamp);
        return;
    }
    AudioBufferList adapted;
    adapted.numberBuffers = tapChannels;
    for (std::uint32_t k = 0; k < tapChannels; ++k) {
        const float* source = channelFor(list, k);
        adapted.buffers[k].numberChannels = 1;
        adapted.buffers[k].dataByteSize = bytesFor(frames);
        adapted.buffers[k].data = const_cast<float*>(source ? source : silence);
    }
    tap.push(adapted, frames, timeStamp);
}

// Points a bus's list at its own storage, its byte sizes at `frames`.
void pointAtStorage(BusCache& target, std::uint32_t stride, std::uint32_t frames) {
    const std::uint32_t channels = target.channels;
    const std::uint32_t bytes = bytesFor(frames);
    float* data = target.storage;
    target.list.numberBuffers = channels;
    for (std::uint32_t k = 0; k < channels; ++k, data += stride) target.list.buffers[k] = AudioBuffer{1, bytes, data};
    target.listFrames = frames;
}

// The bus holds its render for this cycle, time and length.
inline bool renderedFor(const BusCache& bus, std::uint64_t cycle, const AudioTimeStamp& timeStamp,
                        std::uint32_t frames) {
    return bus.renderedCycle == cycle && bus.renderedSampleTime == timeStamp.sampleTime &&
           bus.renderedFrames == frames;
}

} // namespace

graph::RenderTime GraphRenderer::renderTimeOf(const AudioTimeStamp& timeStamp, double sampleRate) {
    return graph::RenderTime{AudioNode::renderSampleTime(timeStamp.sampleTime), timeStamp.hostTime, sampleRate,
                             AudioNode::timeFlagsFor((timeStamp.flags & TimeStampFlag::HostTimeValid) != 0)};
}

const AudioNode* GraphRenderer::sourceOf(void* context, AudioNodeBus inputBus) {
    const auto& pull = *static_cast<const PullContext*>(context);
    return inputBus < pull.inputCount ? pull.links[inputBus].node : nullptr;
}

// The bus a linked source renders, rendered: in the common case the source already rendered it
// this cycle for this time and length, and this only finds its cache.
inline OSStatus GraphRenderer::sourceBus(Snapshot& snapshot, const InputLink& link, const AudioTimeStamp& timeStamp,
                                         std::uint32_t frames, BusCache*& cache) {
    BusCache& bound = *link.bus;
    if (!bound.busy && renderedFor(bound, snapshot.cycle, timeStamp, frames)) {
        cache = &bound;
        return bound.status;
    }
    return renderBus(snapshot, *link.entry, bound, link.sourceBus, timeStamp, frames, cache);
}

OSStatus GraphRenderer::pullInput(void* context, RenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                                  std::uint32_t frames, AudioNodeBus inputBus, AudioBufferList& data) {
    const auto& pull = *static_cast<const PullContext*>(context);
    if (inputBus >= pull.inputCount) return RenderStatus::NoConnection;
    const InputLink& link = pull.links[inputBus];
    if (!link.bus) return RenderStatus::NoConnection;

    BusCache* cache = nullptr;
    const OSStatus status = sourceBus(*pull.snapshot, link, timeStamp, frames, cache);
    if (!cache) return status;
    flags |= cache->flags & RenderAction::OutputIsSilence;
    deliver(*cache, pull.snapshot->silence, frames, data);
    return status;
}

const AudioBufferList* GraphRenderer::readInput(void* context, RenderActionFlags& flags,
                                                const AudioTimeStamp& timeStamp, std::uint32_t frames,
                                                AudioNodeBus inputBus, const AudioNode*& source) {
    const auto& pull = *static_cast<const PullContext*>(context);
    if (inputBus >= pull.inputCount) return nullptr;
    const InputLink& link = pull.links[inputBus];
    const BusCache* bound = link.bus;
    if (!bound) return nullptr;
    if (bound->busy || !renderedFor(*bound, pull.snapshot->cycle, timeStamp, frames)) [[unlikely]] {
        return readRendering(*pull.snapshot, link, flags, timeStamp, frames, source);
    }
    if (bound->status != RenderStatus::NoErr) return nullptr;
    flags |= bound->flags & RenderAction::OutputIsSilence;
    source = link.node;
    return &bound->list;
}

// readInput for a bus this cycle has not rendered for that time and length.
const AudioBufferList* GraphRenderer::readRendering(Snapshot& snapshot, const InputLink& link,
                                                    RenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                                                    std::uint32_t frames, const AudioNode*& source) {
    BusCache* cache = nullptr;
    if (sourceBus(snapshot, link, timeStamp, frames, cache) != RenderStatus::NoErr || !cache) return nullptr;
    flags |= cache->flags & RenderAction::OutputIsSilence;
    source = link.node;
    return &cache->list;
}

// readInput for a scratch bus that is not read directly (InputReader::readDirect): its reader
// renders it as it reads it, into the scratch, unless it was rendered for this time and length.
const AudioBufferList* GraphRenderer::readScratch(Snapshot& snapshot, const InputLink& link, RenderActionFlags& flags,
                                                  const AudioTimeStamp& timeStamp, std::uint32_t frames,
                                                  const AudioNode*& source) {
    BusCache& bus = *link.bus;
    if (!renderedFor(bus, snapshot.cycle, timeStamp, frames)) {
        if (bus.busy || frames > snapshot.maxFrames) return nullptr;
        graph::RenderTime other;
        const graph::RenderTime* time = &snapshot.cycleTime;
        if (&timeStamp != snapshot.cycleStamp) [[unlikely]] {
            other = renderTimeOf(timeStamp, snapshot.sampleRate);
            time = &other;
        }
        if (renderInto(snapshot, *link.entry, bus, link.sourceBus, timeStamp, frames, *time, true) !=
            RenderStatus::NoErr) {
            return nullptr;
        }
    } else if (bus.status != RenderStatus::NoErr) {
        return nullptr;
    }
    flags |= bus.flags & RenderAction::OutputIsSilence;
    source = link.node;
    return &bus.list;
}

// Renders output bus `bus` of `entry` into its cache `target` and records it for this cycle,
// time and length. The list stays pointed at the bus's storage from one render to the next; it
// is pointed there again when the node pointed it elsewhere or the length changed.
[[gnu::always_inline]] inline OSStatus GraphRenderer::renderInto(Snapshot& snapshot, NodeEntry& entry, BusCache& target, AudioNodeBus bus,
                                          const AudioTimeStamp& timeStamp, std::uint32_t frames,
                                          const graph::RenderTime& time, bool intoScratch) {
    if (intoScratch) {
        // The scratch's samples become this bus's: the bus that held them must render again.
        if (snapshot.scratchHolder != &target) {
            if (snapshot.scratchHolder) snapshot.scratchHolder->renderedCycle = 0;
            snapshot.scratchHolder = &target;
        }
        if (target.storage != snapshot.scratch) [[unlikely]] {
            target.storage = snapshot.scratch;
            target.listFrames = 0;
        }
    } else if (target.scratch && target.storage != target.ownStorage) [[unlikely]] {
        if (snapshot.scratchHolder == &target) snapshot.scratchHolder = nullptr;
        target.storage = target.ownStorage;
        target.listFrames = 0;
    }
    if (target.listFrames != frames) pointAtStorage(target, snapshot.stride, frames);
    target.busy = true;
    RenderActionFlags flags = 0;
    RenderProfiler* const profiler = snapshot.profiler;
    if (profiler) [[unlikely]] profiler->begin();
    const OSStatus status =
        entry.sourceNode ? static_cast<SourceNode*>(entry.node)->renderBlock(flags, timeStamp, frames, target.list)
                         : entry.node->render(flags, timeStamp, frames, bus, target.list, entry.pull);
    if (profiler) [[unlikely]] profiler->end(*entry.node);
    target.busy = false;
    settle(snapshot, entry, target, status, flags, timeStamp, frames, time, intoScratch);
    return status;
}

// Records a render of `target` for this cycle, time and length: a failed render or a list left
// without its channels reads as silence.
[[gnu::always_inline]] inline void GraphRenderer::settle(Snapshot& snapshot, NodeEntry& entry, BusCache& target,
                                                         OSStatus status, RenderActionFlags flags,
                                                         const AudioTimeStamp& timeStamp, std::uint32_t frames,
                                                         const graph::RenderTime& time, bool intoScratch) {
    if (status != RenderStatus::NoErr || !graph::atStorage(target, snapshot.stride, frames)) [[unlikely]] {
        // Samples elsewhere are the reader's; a list without its channels, or a failed render,
        // reads as silence.
        bool repaired = target.list.numberBuffers != target.channels;
        for (std::uint32_t k = 0; k < target.list.numberBuffers && !repaired; ++k) {
            repaired = target.list.buffers[k].data == nullptr;
            target.list.buffers[k].dataByteSize = bytesFor(frames);
        }
        target.listFrames = 0;
        if (status != RenderStatus::NoErr || repaired) {
            pointAtStorage(target, snapshot.stride, frames);
            zeroList(target.list, frames);
            flags |= RenderAction::OutputIsSilence;
        }
    }
    target.renderedCycle = snapshot.cycle;
    target.renderedSampleTime = timeStamp.sampleTime;
    target.renderedFrames = frames;
    target.status = status;
    target.flags = flags;
    noteRendered(snapshot, entry, time);
    if (!intoScratch && target.tap) pushTap(*target.tap, target.tapChannels, target.list, snapshot.silence, frames, timeStamp);
}

const AudioBufferList* GraphRenderer::settleScratch(Snapshot& snapshot, const InputLink& link, OSStatus status,
                                                    RenderActionFlags rendered, RenderActionFlags& flags,
                                                    const AudioTimeStamp& timeStamp, std::uint32_t frames,
                                                    const AudioNode*& source) {
    BusCache& bus = *link.bus;
    settle(snapshot, *link.entry, bus, status, rendered, timeStamp, frames, snapshot.cycleTime, true);
    if (status != RenderStatus::NoErr) return nullptr;
    flags |= bus.flags & RenderAction::OutputIsSilence;
    source = link.node;
    return &bus.list;
}

// Renders output bus `bus` of `entry` on demand, unless this cycle already rendered it for the
// same time and length. `cache` is left null when nothing was rendered: too many frames, or a
// bus already being rendered further up. Sources render before their readers, so a pull lands
// here only when its reader asks for another time or length than the cycle's.
OSStatus GraphRenderer::renderBus(Snapshot& snapshot, NodeEntry& entry, BusCache& target, AudioNodeBus bus,
                                  const AudioTimeStamp& timeStamp, std::uint32_t frames, BusCache*& cache) {
    if (target.busy) return RenderStatus::NoConnection;
    if (frames > snapshot.maxFrames) return RenderStatus::TooManyFramesToProcess;
    cache = &target;
    if (renderedFor(target, snapshot.cycle, timeStamp, frames)) return target.status;
    return renderInto(snapshot, entry, target, bus, timeStamp, frames, renderTimeOf(timeStamp, snapshot.sampleRate));
}

ManualRenderingStatus GraphRenderer::render(Snapshot& snapshot, std::uint64_t id, std::uint32_t frames,
                                            AudioBufferList& output, const AudioTimeStamp& timeStamp,
                                            const AudioBufferList* deviceInput) {
    if (snapshot.inputNode) {
        const AudioBufferList* input = deviceInput;
        if (snapshot.manual) {
            input = nullptr;
            if (snapshot.manualInput && snapshot.manualInput->block) {
                input = snapshot.manualInput->block(frames);
                if (!input) return ManualRenderingStatus::InsufficientDataFromInputNode;
            }
        }
        snapshot.inputNode->cycleInput_ = input;
    }

    snapshot.cycle = id;
    snapshot.cycleTime = renderTimeOf(timeStamp, snapshot.sampleRate);
    snapshot.cycleStamp = &timeStamp;
    // Every bus that is read or tapped, sources first; tapped buses outside the output's tree too.
    if (frames <= snapshot.maxFrames) {
        // The buses and nodes a few steps ahead are asked for early: between two cycles the
        // other work of the thread (a host's other plug-ins) has moved them out of the caches.
        constexpr std::size_t kAhead = 3;
        const graph::Step* const steps = snapshot.schedule.data();
        const std::size_t count = snapshot.schedule.size();
        for (std::size_t k = 0; k < std::min(kAhead, count); ++k) {
            __builtin_prefetch(steps[k].bus);
            __builtin_prefetch(steps[k].entry->node);
        }
        for (std::size_t k = 0; k < count; ++k) {
            if (k + kAhead < count) {
                __builtin_prefetch(steps[k + kAhead].bus);
                __builtin_prefetch(steps[k + kAhead].entry->node);
            }
            const graph::Step& step = steps[k];
            BusCache& bus = *step.bus;
            if (renderedFor(bus, id, timeStamp, frames)) continue;
            renderInto(snapshot, *step.entry, bus, step.index, timeStamp, frames, snapshot.cycleTime);
        }
    }
    if (snapshot.outputIndex >= 0) {
        NodeEntry& entry = snapshot.nodes[static_cast<std::size_t>(snapshot.outputIndex)];
        RenderActionFlags flags = 0;
        if (snapshot.profiler) [[unlikely]] snapshot.profiler->begin();
        const OSStatus status = entry.node->render(flags, timeStamp, frames, 0, output, entry.pull);
        if (snapshot.profiler) [[unlikely]] snapshot.profiler->end(*entry.node);
        if (status != RenderStatus::NoErr) zeroList(output, frames);
        noteRendered(snapshot, entry, snapshot.cycleTime);
    } else {
        zeroList(output, frames);
    }
    for (std::uint32_t k = 0; k < output.numberBuffers; ++k) {
        if (!output.buffers[k].data) output.buffers[k].data = const_cast<float*>(snapshot.silence);
        output.buffers[k].dataByteSize = bytesFor(frames);
    }
    if (snapshot.outputTap) {
        pushTap(*snapshot.outputTap, snapshot.outputTapChannels, output, snapshot.silence, frames, timeStamp);
    }
    if (snapshot.inputNode) snapshot.inputNode->cycleInput_ = nullptr;
    snapshot.cycleStamp = nullptr;
    return ManualRenderingStatus::Success;
}

OSStatus GraphRenderer::pullNodeInput(Snapshot& snapshot, std::uint64_t id, const AudioNode& node, AudioNodeBus bus,
                                      RenderActionFlags& flags, const AudioTimeStamp& timeStamp, std::uint32_t frames,
                                      AudioBufferList& data) {
    if (frames > snapshot.maxFrames) return RenderStatus::TooManyFramesToProcess;
    snapshot.cycle = id;
    snapshot.cycleTime = renderTimeOf(timeStamp, snapshot.sampleRate);
    snapshot.cycleStamp = &timeStamp;
    OSStatus status = RenderStatus::NoConnection;
    for (NodeEntry& entry : snapshot.nodes) {
        if (entry.node != &node) continue;
        status = pullInput(&entry.pullContext, flags, timeStamp, frames, bus, data);
        break;
    }
    snapshot.cycleStamp = nullptr;
    return status;
}

} // namespace platform
