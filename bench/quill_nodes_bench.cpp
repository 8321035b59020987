// The operation nodes in the engine at 48 kHz in 256-frame cycles: generators playing a table
// sine, a triggered kick and the 50-word patch, and an effect running a stereo filter-and-delay
// program over precomputed noise; each net of the engine's cycle without it (the effect: of
// source → output), beside the same graph as a Csound instrument at ksmps 1 and 256 fed the same
// noise. Also the generator unit's cost per frame over a bare compute pass of the same program.

#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "CsoundPeer.hpp"
#include "NodeBench.hpp"
#include "QuillPatch.hpp"
#include "Tonewright/Common/Nodes/Effects/OperationBasedEffect/TWOperationEffect.hpp"
#include "Tonewright/Common/Nodes/Generators/OperationBasedGenerator/TWOperationGenerator.hpp"
#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/Quill/quill.h"
#include "Tonewright/Native/Units/TWOperationGeneratorAudioUnit.hpp"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 256;
/// The kick is triggered every half second.
constexpr int kKickPeriodCycles = kRate / 2 / kBlock;

using kxbench::nodes::kMaximumFrames;

struct NodeCase {
    const char* name;
    std::string program;
    bool effect;
    std::string csound; // instrument body; "ain1, ain2 ins" reads the noise
    std::string globals;
    bool triggered;
};

std::vector<NodeCase> nodeCases() {
    return {
        {"gen_sine", "440 0.5 sine dup", false, "a1 oscili 0.5, 440, 1\nouts a1, a1", "gisine ftgen 1, 0, 8192, 10, 1",
         false},
        // The synth kick: frequency 120 → 40 Hz over 0.03 s, amplitude 1 → 0 over 0.3 s, both
        // restarted by register 0.
        {"gen_kick", "0 p 120 0.03 40 line 0 p 1 0.3 0 line sine dup", false,
         "ktr metro 2\nkf trigLinseg ktr, 120, 0.03, 40\nka trigLinseg ktr, 1, 0.3, 0\na1 oscili ka, kf, 1\nouts a1, a1",
         "gisine ftgen 1, 0, 8192, 10, 1", true},
        {"gen_patch50", std::string(kxbench::kQuillPatch) + " dup", false, kxbench::kQuillPatchCsound, "", false},
        {"fx_filter_delay", "15 p 1500 butlp 0.4 0.3 0.5 vdelay 14 p 1500 butlp 0.4 0.25 0.5 vdelay", true,
         R"(ain1, ain2 ins
af1 butterlp ain1, 1500
af2 butterlp ain2, 1500
afb1 init 0
afb2 init 0
ad1 vdelay af1 + afb1 * 0.4, 250, 500
ad2 vdelay af2 + afb2 * 0.4, 300, 500
afb1 = ad1
afb2 = ad2
outs ad1, ad2)",
         "", false},
    };
}

void useBenchFormat() { TWSettings::setAudioFormat(platform::AudioFormat::standard(kRate, 2)); }

void nodeOurs(benchmark::State& state, const NodeCase& c) {
    useBenchFormat();
    const auto format = TWSettings::audioFormat();
    // The baseline: the same engine cycle without the node (the effect's: source → output).
    const auto plain = kxbench::nodes::offlineEngine();
    if (c.effect) {
        const auto plainSource = kxbench::nodes::noiseSource();
        plain->attach(plainSource);
        plain->connect(plainSource, plain->outputNode(), format);
    }
    plain->start();

    const auto engine = kxbench::nodes::offlineEngine();
    TWManager::setEngine(engine);
    std::shared_ptr<TWOperationGenerator> generator;
    std::shared_ptr<TWOperationEffect> effect;
    std::shared_ptr<TWNode> source;
    if (c.effect) {
        source = TWNode::make(kxbench::nodes::noiseSource(), true);
        effect = TWOperationEffect::make(source, c.program);
        engine->connect(effect->outputNode(), engine->outputNode(), format);
    } else {
        generator = TWOperationGenerator::make(c.program);
        engine->attach(generator->outputNode());
        engine->connect(generator->outputNode(), engine->outputNode(), format);
        generator->start();
    }
    engine->start();

    auto measured = platform::PCMBuffer::make(format, kMaximumFrames);
    auto baseline = platform::PCMBuffer::make(format, kMaximumFrames);
    int cycle = 0;
    const double net = kxbench::runPaired(
        state, double(kBlock),
        [&] {
            if (c.triggered && cycle++ % kKickPeriodCycles == 0) generator->trigger(0);
            if (engine->renderOffline(kBlock, *measured) != platform::ManualRenderingStatus::Success)
                state.SkipWithError("render failed");
            benchmark::DoNotOptimize(measured->floatChannelData()[0]);
        },
        [&] {
            plain->renderOffline(kBlock, *baseline);
            benchmark::DoNotOptimize(baseline->floatChannelData()[0]);
        });
    kxbench::reportCycle(state, kBlock, kRate, net);
    engine->stop();
    plain->stop();
}

void nodeCsound(benchmark::State& state, const NodeCase& c, int ksmps) {
    kxbench::CsoundPeer peer(c.csound, kRate, ksmps, 2, c.globals);
    const kxbench::StereoNoise& noise = kxbench::stereoNoise();
    kxbench::BlockCycler left(noise.left, kBlock);
    kxbench::BlockCycler right(noise.right, kBlock);
    for (auto _ : state) {
        const float* l = left.next();
        const float* r = right.next();
        for (int b = 0; b < kBlock / ksmps; ++b) {
            MYFLT* in = peer.input();
            for (int i = 0; i < ksmps; ++i) {
                in[2 * i] = c.effect ? l[b * ksmps + i] : 0;
                in[2 * i + 1] = c.effect ? r[b * ksmps + i] : 0;
            }
            peer.renderBlock();
        }
        benchmark::DoNotOptimize(peer.output());
    }
    kxbench::reportRealtimeFactor(state, kBlock, kRate);
    kxbench::reportFrames(state, kBlock);
}

/// The generator unit rendering a cycle against the bare loop a host would run over the same
/// program: 14 registers written, one pass, two pops per frame.
void unitOverPass(benchmark::State& state) {
    useBenchFormat();
    const char* text = "440 0.5 sine dup";
    auto unit = platform::AudioUnit::make<TWOperationGeneratorAudioUnit>(platform::ComponentDescription{}, 0);
    unit->allocateRenderResources();
    unit->setQuill(text);
    unit->start();
    std::vector<std::vector<float>> samples(2, std::vector<float>(kBlock));
    platform::AudioBufferList list;
    list.numberBuffers = 2;
    for (std::uint32_t c = 0; c < 2; ++c) list.buffers[c] = {1, kBlock * 4, samples[c].data()};

    quillvm_data vm{};
    sp_data* sp = nullptr;
    sp_create(&sp);
    sp->sampleRate = kRate;
    sp->channelCount = 2;
    quillvm_init(&vm);
    quillvm_register(&vm);
    vm.sp = sp;
    if (quillvm_parse_string(&vm, text) != QUILL_OK) throw std::runtime_error("refused");
    quillvm_compute(&vm, QUILL_INIT);
    const float parameters[14] = {};
    std::vector<float> bare(2 * kBlock);

    platform::AudioTimeStamp stamp;
    const double net = kxbench::runPaired(
        state, double(kBlock),
        [&] {
            platform::RenderActionFlags flags = 0;
            unit->render(flags, stamp, kBlock, 0, list, {});
            stamp.sampleTime += kBlock;
            benchmark::DoNotOptimize(samples[0].data());
        },
        [&] {
            for (int i = 0; i < kBlock; ++i) {
                std::memcpy(vm.p, parameters, sizeof parameters);
                quillvm_compute(&vm, QUILL_COMPUTE);
                bare[2 * i] = quill_stack_pop_float(&vm.quill.stack);
                bare[2 * i + 1] = quill_stack_pop_float(&vm.quill.stack);
            }
            benchmark::DoNotOptimize(bare.data());
        });
    benchmark::DoNotOptimize(net);
    kxbench::reportFrames(state, kBlock);
    quillvm_clean(&vm);
    sp_destroy(&sp);
}

void registerAll() {
    static const std::vector<NodeCase> all = nodeCases();
    for (const NodeCase& c : all) {
        const std::string name = std::string("node_") + c.name;
        benchmark::RegisterBenchmark((name + "/ours").c_str(), [&c](benchmark::State& s) { nodeOurs(s, c); });
        for (int k : {1, kBlock}) {
            benchmark::RegisterBenchmark((name + "/csound_k" + std::to_string(k)).c_str(),
                                         [&c, k](benchmark::State& s) { nodeCsound(s, c, k); });
        }
    }
    benchmark::RegisterBenchmark("node_unit_over_bare_pass", unitOverPass);
}

const bool kRegistered = (registerAll(), true);

} // namespace
