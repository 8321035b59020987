// main() of the benchmarks measured against a peer. Benchmarks named "<case>/ours" and
// "<case>/<peer>" are paired after the run: the table gives nanoseconds of CPU per sample of each
// and the peer's time divided by ours (above 1: ours is faster).
//
// A benchmark whose label holds "net of <case>" is reported net of that case's time on the same
// side (each side's input or set-up cost measured alone); the table then adds ours/peer and, after
// it, the geometric mean and the largest of ours/peer over the net cases whose labels (ours and
// the peer's) do not hold "not in mean".
//
// A benchmark may instead give its net time itself, in the counter "net_ns_per_sample" (for
// example its own baseline timed alternately in the same iterations); the table takes that figure
// as the net one.

#include <benchmark/benchmark.h>

#include <cmath>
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
            if (!run.report_label.empty()) labels_[name] = run.report_label;
            const auto net = run.counters.find("net_ns_per_sample");
            if (net != run.counters.end()) nets_[name] = net->second.value;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        if (printNet()) return;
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
    /// The label of "<case>/<side>", or "".
    std::string label(const std::string& name, const std::string& side) const {
        const auto it = labels_.find(name + "/" + side);
        return it == labels_.end() ? std::string() : it->second;
    }

    /// The case named after "net of " in a label, or "".
    static std::string baselineOf(const std::string& text) {
        const auto at = text.find("net of ");
        if (at == std::string::npos) return {};
        const auto start = at + 7;
        const auto end = text.find_first_of(" ;,)", start);
        return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }

    /// The table of a run whose benchmarks name baselines: false (nothing printed) when none does.
    bool printNet() const {
        bool any = !nets_.empty();
        for (const auto& [name, text] : labels_) any = any || !baselineOf(text).empty();
        if (!any) return false;
        std::printf("\n%-34s %12s %12s %12s %12s %10s %10s\n", "case (net)", "ours ns/smp", "peer ns/smp",
                    "ours gross", "peer gross", "ours/peer", "peer/ours");
        double logSum = 0;
        int count = 0;
        double worst = 0;
        std::string worstName;
        for (const auto& [name, sides] : cases_) {
            const auto ours = sides.find("ours");
            if (ours == sides.end()) continue;
            for (const auto& [peer, gross] : sides) {
                if (peer == "ours") continue;
                const std::string oursLabel = label(name, "ours");
                const std::string peerLabel = label(name, peer);
                const auto netOf = [&](const std::string& side, const std::string& text, double value) {
                    const auto own = nets_.find(name + "/" + side);
                    if (own != nets_.end()) return own->second;
                    const std::string base = baselineOf(text);
                    if (base.empty()) return value;
                    const auto c = cases_.find(base);
                    if (c == cases_.end()) return value;
                    const auto s = c->second.find(side);
                    return s == c->second.end() ? value : value - s->second;
                };
                const double oursNet = netOf("ours", oursLabel, ours->second);
                const double peerNet = netOf(peer, peerLabel, gross);
                const bool net = !baselineOf(oursLabel).empty() || nets_.count(name + "/ours") > 0;
                const bool inMean = net && oursLabel.find("not in mean") == std::string::npos &&
                                    peerLabel.find("not in mean") == std::string::npos && oursNet > 0 && peerNet > 0;
                std::printf("%-34s %12.3f %12.3f %12.3f %12.3f %10.3f %10.3f  (%s)%s\n", name.c_str(), oursNet,
                            peerNet, ours->second, gross, oursNet / peerNet, peerNet / oursNet, peer.c_str(),
                            inMean ? "" : (net ? "  not in mean" : "  gross"));
                if (!inMean) continue;
                const double ratio = oursNet / peerNet;
                logSum += std::log(ratio);
                ++count;
                if (ratio > worst) {
                    worst = ratio;
                    worstName = name;
                }
            }
        }
        if (count > 0)
            std::printf("\nours/peer over %d cases: geometric mean %.3f, largest %.3f (%s)\n", count,
                        std::exp(logSum / count), worst, worstName.c_str());
        return true;
    }

    std::map<std::string, std::map<std::string, double>> cases_;
    std::map<std::string, std::string> labels_;
    std::map<std::string, double> nets_; ///< "<case>/<side>" → its own net ns per sample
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
