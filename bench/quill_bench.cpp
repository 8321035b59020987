// The stack language's compute pass: programs of 10, 50 and 200 arithmetic and register words
// ("p", "+", "-", "*"), run one pass per sample as a host does (four registers written, a pass,
// one value popped), beside Csound evaluating the same expression at audio rate with ksmps 1 and
// 32 (the registers as k-rate variables). 44.1 kHz, 4096 samples per iteration on each side. The
// Csound cases also report the largest difference from our output over the first 4096 samples
// ("max_diff_vs_ours"; Csound computes in double).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "CsoundPeer.hpp"
#include "QuillRuntime.hpp"
#include "Tonewright/Native/Quill/quill.h"

namespace {

constexpr int kRate = 44100;
constexpr int kFrames = 4096;
constexpr float kRegisters[4] = {0.3f, 0.2f, 0.1f, 0.9f};

/// One step of the expression in both languages; `words` counts our words.
struct Step {
    const char* ours;
    const char* csound;
    int words;
};

const Step kSteps[] = {
    {"1 p +", "a1 = a1 + kp1", 2}, {"0.5 *", "a1 = a1 * 0.5", 1},     {"2 p -", "a1 = a1 - kp2", 2},
    {"0.999 *", "a1 = a1 * 0.999", 1}, {"3 p *", "a1 = a1 * kp3", 2}, {"0.25 +", "a1 = a1 + 0.25", 1},
};

/// Our program text and Csound's instrument body for an expression of exactly `words` words.
struct Expression {
    std::string ours = "0 p";
    std::string csound = "a1 upsamp kp0";
};

Expression expression(int words) {
    Expression e;
    int count = 1;
    for (int i = 0; count < words; i = (i + 1) % 6) {
        const Step& step = kSteps[i];
        if (count + step.words > words) continue;
        e.ours += std::string(" ") + step.ours;
        e.csound += std::string("\n") + step.csound;
        count += step.words;
    }
    e.csound += "\nout a1";
    return e;
}

std::string csoundGlobals() {
    std::string text;
    for (int i = 0; i < 4; ++i) text += "gkp" + std::to_string(i) + " init " + std::to_string(kRegisters[i]) + "\n";
    return text;
}

std::string csoundBody(const Expression& e) {
    std::string body;
    for (int i = 0; i < 4; ++i) body += "kp" + std::to_string(i) + " = gkp" + std::to_string(i) + "\n";
    return body + e.csound;
}

/// A runtime with the program parsed and initialised.
struct Program {
    explicit Program(const std::string& text)
        : runtime(text, kRate, {kRegisters[0], kRegisters[1], kRegisters[2], kRegisters[3]}), vm(runtime.vm) {
        // The host's stack holds only what each pass leaves.
        quill_stack_init(&vm->quill.stack);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    void render(float* out, int n) {
        quill_value_stack* stack = &vm->quill.stack;
        for (int i = 0; i < n; ++i) {
            for (int r = 0; r < 4; ++r) vm->p[r] = kRegisters[r];
            quillvm_compute(vm.get(), QUILL_COMPUTE);
            out[i] = quill_stack_pop_float(stack);
        }
    }

    kxbench::QuillRuntime runtime;
    const std::unique_ptr<quillvm_data>& vm;
};

void quillOurs(benchmark::State& state, int words) {
    Program program(expression(words).ours);
    std::vector<float> out(kFrames);
    for (auto _ : state) {
        program.render(out.data(), kFrames);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    kxbench::reportRealtimeFactor(state, kFrames, kRate);
    kxbench::reportFrames(state, kFrames);
}

void quillCsound(benchmark::State& state, int words, int ksmps) {
    const Expression e = expression(words);
    std::vector<float> ours(kFrames);
    Program(e.ours).render(ours.data(), kFrames);
    kxbench::CsoundPeer peer(csoundBody(e), kRate, ksmps, 1, csoundGlobals());
    double maxDiff = 0;
    for (int b = 0; b < kFrames / ksmps; ++b) {
        peer.renderBlock();
        for (int i = 0; i < ksmps; ++i) {
            maxDiff = std::max(maxDiff, std::abs(double(peer.output()[i]) - double(ours[size_t(b * ksmps + i)])));
        }
    }
    for (auto _ : state) {
        for (int b = 0; b < kFrames / ksmps; ++b) peer.renderBlock();
        benchmark::DoNotOptimize(peer.output());
    }
    state.counters["max_diff_vs_ours"] = maxDiff;
    kxbench::reportRealtimeFactor(state, kFrames, kRate);
    kxbench::reportFrames(state, kFrames);
}

void registerAll() {
    for (int words : {10, 50, 200}) {
        const std::string name = "words" + std::to_string(words);
        benchmark::RegisterBenchmark((name + "/ours").c_str(), [words](benchmark::State& s) { quillOurs(s, words); });
        benchmark::RegisterBenchmark((name + "/csound_k1").c_str(),
                                     [words](benchmark::State& s) { quillCsound(s, words, 1); });
        benchmark::RegisterBenchmark((name + "/csound_k32").c_str(),
                                     [words](benchmark::State& s) { quillCsound(s, words, 32); });
    }
}

const bool kRegistered = (registerAll(), true);

} // namespace
