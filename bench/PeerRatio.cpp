// main() of the benchmarks measured against a peer. Benchmarks named "<case>/ours" and
// "<case>/<peer>" are paired after the run: the table gives nanoseconds of CPU per sample of each
// and the peer's time divided by ours (above 1: ours is faster).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

class PeerRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions the medians are paired (the iterations may not be reported).
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((run.run_type != Run::RT_Iteration && !median) || run.error_occurred) continue;
            if (run.run_type == Run::RT_Iteration && run.repetitions > 1) continue;
            const auto frames = run.counters.find("frames");
            if (frames == run.counters.end() || frames->second.value <= 0) continue;
            const std::string name = run.run_name.str();
            const auto slash = name.rfind('/');
            if (slash == std::string::npos) continue;
            const double seconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const double nsPerSample = seconds * 1e9 / frames->second.value;
            cases_[name.substr(0, slash)][name.substr(slash + 1)] = nsPerSample;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        bool header = false;
        for (const auto& [name, sides] : cases_) {
            const auto ours = sides.find("ours");
            if (ours == sides.end()) continue;
            for (const auto& [peer, ns] : sides) {
                if (peer == "ours") continue;
                if (!header) {
                    std::printf("\n%-36s %14s %14s %10s\n", "case", "ours ns/smp", "peer ns/smp", "peer/ours");
                    header = true;
                }
                std::printf("%-36s %14.2f %14.2f %10.2f  (%s)\n", name.c_str(), ours->second, ns,
                            ns / ours->second, peer.c_str());
            }
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> cases_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    PeerRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
