// Every effect and instrument that Debian's mda-lv2, swh-lv2 and x42-plugins install, hosted as
// the engine hosts it (made through the unit manager, its longest cycle set, render resources
// allocated, rendered in cycles of that length) at longest cycles of 64, 1024 and 4096 frames.
// Each plug-in runs in a child process of its own, so a crash fails its case and not the suite.
// An effect takes a second of noise, an instrument note 69 for half of it. Each renders finite
// sound or is refused with a logged reason; an instrument sounds. lv2apply runs its plug-in a
// frame at a time: the host's one-frame render of the first quarter second equals lv2apply's
// output on the same input within float rounding, unless lv2apply gives another output on a
// second run, or the host in a second instance (a plug-in that is not deterministic).
// The child and lv2apply see the plug-in's own bundle and the bundles that hold no plug-in (the
// specifications, presets): the same plug-in, without reading every other bundle's data first.
//
// KX_HOSTED_ONLY=<text> sweeps the plug-ins whose URI holds the text; KX_HOSTED_KEEP=1 keeps the
// renders (a folder per plug-in, its URI in "uri").

#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HostedBundles.hpp"
#include "ManagerTestSupport.hpp"
#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/Hosted/AudioUnitComponent.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Tonewright/Common/Internals/AudioUnitHost/TWAudioUnitManager.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/RenderGuard.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kDebianLV2 = "/usr/lib/lv2";
constexpr const char* kPackages[] = {"mda-lv2", "swh-lv2", "x42-plugins"};
constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kFrames = kRate;          // a second
constexpr std::uint32_t kOneFrameFrames = kRate / 4; // the one-frame renders and lv2apply's input

/// A render of the child: its name (its files'), its longest cycle and its length.
struct Render {
    const char* name;
    std::uint32_t cycle;
    std::uint32_t frames;
};
/// First the one-frame cycle lv2apply runs its plug-in in, in a fresh process as lv2apply's is
/// (a plug-in's global random state then starts alike), and again in a second instance; then the
/// longest cycles hosted.
constexpr Render kRenders[] = {{"1", 1, kOneFrameFrames},
                               {"1-again", 1, kOneFrameFrames},
                               {"64", 64, kFrames},
                               {"1024", 1024, kFrames},
                               {"4096", 4096, kFrames}};

// ---- the child: one plug-in --------------------------------------------------------------------

/// `frames` frames of noise on each of `channels` channels, channel after channel; the same for
/// every caller, and a shorter stretch is the start of a longer one.
std::vector<float> noise(std::uint32_t channels, std::uint32_t frames) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-0.25f, 0.25f);
    std::vector<float> planar(std::size_t{channels} * frames);
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < channels; ++c) planar[c * frames + f] = value(random);
    return planar;
}

/// The first `count` frames of each channel of a render `frames` long.
std::vector<float> head(const std::vector<float>& planar, std::uint32_t frames, std::uint32_t count) {
    const std::size_t channels = frames ? planar.size() / frames : 0;
    std::vector<float> start;
    for (std::size_t c = 0; c < channels; ++c)
        start.insert(start.end(), planar.begin() + std::ptrdiff_t(c * frames),
                     planar.begin() + std::ptrdiff_t(c * frames + count));
    return start;
}

void writeFloats(const fs::path& path, const std::vector<float>& samples) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
}

std::vector<float> readFloats(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

/// Renders the plug-in once at a longest cycle; writes what happened to `folder`: "<name>.f32"
/// (the output, channel after channel, and "<name>.channels") or "refused" (the log's reason).
/// Returns false when it could not say.
bool renderOnce(const std::string& uri, bool instrument, const Render& render, const fs::path& folder) {
    const std::uint32_t cycle = render.cycle;
    const std::uint32_t length = render.frames;
    const auto list = platform::AudioUnitComponentManager::shared().components(nullptr);
    const auto found = std::find_if(list.begin(), list.end(), [&](const auto& c) { return c.identifier == uri; });
    if (found == list.end()) return false;
    platform::LogCapture log;
    std::shared_ptr<platform::AudioUnit> unit;
    if (instrument) {
        TWAudioUnitManager::createInstrumentAudioUnit(found->audioComponentDescription, [&](auto made) {
            if (made) unit = made->auAudioUnit();
        });
    } else {
        TWAudioUnitManager::createEffectAudioUnit(found->audioComponentDescription, [&](auto made) {
            if (made) unit = made->auAudioUnit();
        });
    }
    if (!unit) {
        std::string reasons;
        for (const auto& message : log.messages())
            if (message.find("Cannot host") != std::string::npos) reasons += message + "\n";
        std::ofstream(folder / "refused") << reasons;
        return true;
    }
    unit->setMaximumFramesToRender(cycle);
    unit->allocateRenderResources();
    const auto inputs = unit->inputBusses() && unit->inputBusses()->count() > 0
                            ? unit->inputBusses()->operator[](0).format().channelCount()
                            : 0u;
    const auto outputs = unit->outputBusses()->operator[](0).format().channelCount();
    const std::vector<float> input = noise(inputs, length);
    if (instrument) {
        unit->musicDeviceMIDIEvent(0x90, 69, 100, 0);
    }
    std::vector<float> output(std::size_t{outputs} * length, 0.0f);
    std::vector<float> buffer(std::size_t{outputs} * cycle);
    std::uint32_t done = 0;
    for (bool released = false; done < length;) {
        const std::uint32_t frames = std::min(cycle, length - done);
        if (instrument && !released && done >= length / 2) {
            unit->musicDeviceMIDIEvent(0x80, 69, 0, 0);
            released = true;
        }
        platform::AudioBufferList out;
        out.numberBuffers = outputs;
        for (std::uint32_t c = 0; c < outputs; ++c)
            out.buffers[c] = {1, frames * std::uint32_t(sizeof(float)), buffer.data() + std::size_t{c} * cycle};
        const std::uint32_t at = done;
        auto source = [&](platform::RenderActionFlags&, const platform::AudioTimeStamp&, std::uint32_t n,
                          platform::AudioNodeBus, platform::AudioBufferList& in) {
            for (std::uint32_t c = 0; c < in.numberBuffers && c < inputs; ++c) {
                const float* samples = input.data() + std::size_t{c} * length + at;
                if (!in.buffers[c].data) in.buffers[c].data = const_cast<float*>(samples);
                else std::memcpy(in.buffers[c].data, samples, n * sizeof(float));
            }
            return platform::OSStatus(0);
        };
        const platform::RenderPullInputBlock pull(source);
        platform::AudioTimeStamp time;
        time.sampleTime = double(done);
        time.flags = platform::TimeStampFlag::SampleTimeValid;
        platform::RenderActionFlags flags = 0;
        {
            // Some plug-ins allocate in their own run; the host's render path is watched by the
            // hosting tests.
            const kxtest::RenderGuardPause theirOwnRun;
            if (unit->render(flags, time, frames, 0, out, pull) != 0) return false;
        }
        for (std::uint32_t c = 0; c < outputs; ++c)
            std::memcpy(output.data() + std::size_t{c} * length + done, out.buffers[c].data, frames * sizeof(float));
        done += frames;
    }
    unit->deallocateRenderResources();
    writeFloats(folder / (std::string(render.name) + ".f32"), output);
    std::ofstream(folder / (std::string(render.name) + ".channels")) << outputs << ' ' << inputs;
    return true;
}

// Run by the sweep below in a child process: KX_HOSTED_URI names the plug-in, KX_HOSTED_KIND
// "instrument" or "effect", KX_HOSTED_FOLDER where its renders go.
TEST(HostedPluginChild, DISABLED_RendersOnePlugin) {
    const char* uri = std::getenv("KX_HOSTED_URI");
    const char* kind = std::getenv("KX_HOSTED_KIND");
    const char* folder = std::getenv("KX_HOSTED_FOLDER");
    ASSERT_TRUE(uri && kind && folder);
    platform::MainQueue::bindToCurrentThread();
    TWSettings::setAudioFormat(platform::AudioFormat::standard(kRate, 2));
    for (const Render& render : kRenders) {
        // A crash leaves this mark: the cycle length it happened at.
        std::ofstream(fs::path(folder) / "rendering") << render.cycle;
        ASSERT_TRUE(renderOnce(uri, std::string(kind) == "instrument", render, folder)) << render.name;
        platform::MainQueue::runPending();
        if (fs::exists(fs::path(folder) / "refused")) break;
    }
    fs::remove(fs::path(folder) / "rendering");
}

// ---- the sweep ---------------------------------------------------------------------------------

struct Plugin {
    std::string uri;
    bool instrument = false;
    std::string bundle; // its folder
};

/// The bundles under /usr/lib/lv2 that hold no plug-in, and what each plug-in's child sees.
std::vector<fs::path> bundlesWithoutPlugins;

/// The bundles the packages installed under /usr/lib/lv2.
std::set<std::string> packagedBundles() {
    std::set<std::string> bundles;
    for (const char* package : kPackages) {
        const auto listed = kxtest::runProgram({"dpkg", "-L", package}, 30);
        std::istringstream lines(listed.output);
        std::string line;
        while (std::getline(lines, line)) {
            const fs::path path(line);
            if (path.parent_path() == kDebianLV2 && path.extension() == ".lv2") bundles.insert(path.string() + "/");
        }
    }
    return bundles;
}

/// The effects and instruments the manager lists whose bundle one of the packages installed.
std::vector<Plugin> packagedPlugins() {
    const std::set<std::string> bundles = packagedBundles();
    std::map<std::string, std::string> bundleOf;
    std::set<fs::path> withPlugins;
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    const LilvPlugins* all = lilv_world_get_all_plugins(world);
    LILV_FOREACH (plugins, i, all) {
        const LilvPlugin* plugin = lilv_plugins_get(all, i);
        char* path = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin)), nullptr);
        bundleOf[lilv_node_as_uri(lilv_plugin_get_uri(plugin))] = path ? path : "";
        if (path) withPlugins.insert(fs::path(path).parent_path());
        lilv_free(path);
    }
    lilv_world_free(world);
    bundlesWithoutPlugins.clear();
    for (const auto& entry : fs::directory_iterator(kDebianLV2))
        if (entry.is_directory() && withPlugins.count(entry.path()) == 0) bundlesWithoutPlugins.push_back(entry.path());
    std::vector<Plugin> plugins;
    for (const auto& component : platform::AudioUnitComponentManager::shared().components(nullptr)) {
        const bool instrument = component.typeName == platform::kAudioUnitTypeMusicDevice;
        if (!instrument && component.typeName != platform::kAudioUnitTypeEffect) continue;
        if (bundles.count(bundleOf[component.identifier]) == 0) continue;
        plugins.push_back({component.identifier, instrument, bundleOf[component.identifier]});
    }
    return plugins;
}

/// Planar samples (channel after channel, each `frames` long) as one vector per channel, and back.
std::vector<std::vector<float>> split(const std::vector<float>& planar, std::uint32_t channels) {
    const std::size_t frames = channels ? planar.size() / channels : 0;
    std::vector<std::vector<float>> split(channels);
    for (std::uint32_t c = 0; c < channels; ++c)
        split[c].assign(planar.begin() + std::ptrdiff_t(c * frames), planar.begin() + std::ptrdiff_t((c + 1) * frames));
    return split;
}

std::vector<float> join(const std::vector<std::vector<float>>& channels) {
    std::vector<float> planar;
    for (const auto& channel : channels) planar.insert(planar.end(), channel.begin(), channel.end());
    return planar;
}

/// The largest difference of two renders. A sample that is not finite in `b` (a plug-in whose
/// output blew up under lv2apply) counts as 0, which is what the host puts out for it.
double largestDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return INFINITY;
    double largest = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        largest = std::max(largest, std::abs(double(a[i]) - (std::isfinite(b[i]) ? b[i] : 0.0f)));
    return largest;
}

/// lv2apply's output for the plug-in on `input`, planar; empty when it did not run, with its
/// message in `message`.
std::vector<float> lv2apply(const std::string& uri, const fs::path& lv2Path, const fs::path& input,
                            const fs::path& output, std::uint32_t outputs, std::string& message) {
    std::vector<std::string> environment{"LV2_PATH=" + lv2Path.string()};
    // Under the address sanitizer its runtime replaces C library functions some plug-ins call
    // (swh's valve and harmonicGen come out 3.7e-4 apart without it): lv2apply gets it too.
    if (const std::string runtime = kxtest::addressSanitizerRuntime(); !runtime.empty()) {
        environment.push_back("LD_PRELOAD=" + runtime);
        environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    }
    const auto run =
        kxtest::runProgram({"lv2apply", "-i", input.string(), "-o", output.string(), uri}, 120, environment);
    message = run.output;
    if (run.exitCode != 0) return {};
    double rate = 0;
    const auto channels = kxtest::readChannels(output, rate);
    return channels.size() == outputs ? join(channels) : std::vector<float>{};
}

/// What one plug-in's child and the comparison made of it: empty when all is well, else the fault.
struct Verdict {
    std::string fault;
    std::string refusal;    // the logged reason, for a refused plug-in
    std::string comparison; // "lv2apply", "block-rate", "not deterministic", or "instrument"
};

Verdict check(const Plugin& plugin, const fs::path& folder) {
    Verdict verdict;
    fs::create_directories(folder);
    std::ofstream(folder / "uri") << plugin.uri;
    const fs::path lv2Path = folder / "lv2";
    fs::create_directories(lv2Path);
    for (const fs::path& bundle : bundlesWithoutPlugins) fs::create_directory_symlink(bundle, lv2Path / bundle.filename());
    const fs::path own = fs::path(plugin.bundle).parent_path();
    fs::create_directory_symlink(own, lv2Path / own.filename());
    std::string childOptions = "detect_leaks=0";  // the plug-ins' own leaks are not the host's
    if (const char* options = std::getenv("ASAN_OPTIONS")) childOptions = std::string(options) + ":" + childOptions;
    const auto child = kxtest::runProgram(
        {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=HostedPluginChild.DISABLED_RendersOnePlugin",
         "--gtest_also_run_disabled_tests"},
        300,
        {"KX_HOSTED_URI=" + plugin.uri, std::string("KX_HOSTED_KIND=") + (plugin.instrument ? "instrument" : "effect"),
         "KX_HOSTED_FOLDER=" + folder.string(), "ASAN_OPTIONS=" + childOptions, "LV2_PATH=" + lv2Path.string(),
         "KX_LOG_STDERR=0"});
    if (child.exitCode != 0) {
        const std::string cycle = kxtest::readText(folder / "rendering");
        verdict.fault = "the host ended with status " + std::to_string(child.exitCode) +
                        (cycle.empty() ? std::string() : " at a longest cycle of " + cycle) + ": " +
                        child.output.substr(child.output.size() > 1500 ? child.output.size() - 1500 : 0);
        return verdict;
    }
    if (fs::exists(folder / "refused")) {
        verdict.refusal = kxtest::readText(folder / "refused");
        if (verdict.refusal.find("Cannot host " + plugin.uri + ": ") == std::string::npos)
            verdict.fault = "refused without a reason in the log";
        return verdict;
    }
    std::map<std::string, std::vector<float>> renders;
    std::uint32_t outputs = 0, inputs = 0;
    for (const Render& render : kRenders) {
        const std::string name = render.name;
        std::istringstream(kxtest::readText(folder / (name + ".channels"))) >> outputs >> inputs;
        renders[name] = readFloats(folder / (name + ".f32"));
        if (renders[name].size() != std::size_t{outputs} * render.frames || outputs == 0) {
            verdict.fault = "no whole render at a longest cycle of " + std::to_string(render.cycle);
            return verdict;
        }
        if (!std::all_of(renders[name].begin(), renders[name].end(), [](float x) { return std::isfinite(x); })) {
            verdict.fault = "samples that are not finite at a longest cycle of " + std::to_string(render.cycle);
            return verdict;
        }
    }
    const std::vector<float>& oneFrame = renders["1"];
    if (plugin.instrument) {
        verdict.comparison = "instrument";
        const double loudest = std::abs(*std::max_element(
            oneFrame.begin(), oneFrame.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }));
        if (loudest < 1e-4) verdict.fault = "note 69 made no sound";
        return verdict;
    }
    const bool sameAtEveryCycle = std::all_of(std::begin(kRenders), std::end(kRenders), [&](const Render& render) {
        return largestDifference(head(renders[render.name], render.frames, kOneFrameFrames), oneFrame) <= 1e-6;
    });
    const fs::path input = folder / "in.wav", applied = folder / "lv2apply.wav", again = folder / "again.wav";
    kxtest::writeWav(input, split(noise(inputs, kOneFrameFrames), inputs), kRate, 32);
    std::string message;
    const std::vector<float> reference = lv2apply(plugin.uri, lv2Path, input, applied, outputs, message);
    if (reference.empty()) {
        // lv2apply serves audio and control ports alone, and offers no feature.
        if (message.find("has unsupported type") != std::string::npos ||
            message.find("Host does not support") != std::string::npos)
            verdict.comparison = "beyond lv2apply";
        else verdict.fault = "lv2apply could not run it: " + message;
        return verdict;
    }
    const double difference = largestDifference(oneFrame, reference);
    if (difference <= 1e-5) {
        verdict.comparison = sameAtEveryCycle ? "lv2apply" : "lv2apply, block-rate";
        return verdict;
    }
    if (largestDifference(renders["1-again"], oneFrame) > 0 ||
        largestDifference(lv2apply(plugin.uri, lv2Path, input, again, outputs, message), reference) > 0) {
        verdict.comparison = "not deterministic";
        return verdict;
    }
    verdict.fault = "differs from lv2apply by " + std::to_string(difference);
    return verdict;
}

TEST(HostedEveryPlugin, EachRendersOrIsRefusedWithItsReasonAndMatchesLv2apply) {
    kxtest::LV2PathScope path(kDebianLV2);
    std::vector<Plugin> plugins = packagedPlugins();
    ASSERT_GT(plugins.size(), 100u) << "mda-lv2, swh-lv2 and x42-plugins are installed";
    if (const char* only = std::getenv("KX_HOSTED_ONLY"))
        std::erase_if(plugins, [&](const Plugin& p) { return p.uri.find(only) == std::string::npos; });
    const fs::path root = kxtest::temporaryPath("hosted-every", "");
    std::vector<Verdict> verdicts(plugins.size());
    std::atomic<std::size_t> next{0};
    const unsigned workers = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < plugins.size();) {
                // A file or process error of the sweep itself is this plug-in's fault line, not an
                // abort of the whole sweep that says nothing.
                try {
                    verdicts[i] = check(plugins[i], root / std::to_string(i));
                } catch (const std::exception& error) {
                    verdicts[i].fault = std::string("the sweep failed: ") + error.what();
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    if (std::getenv("KX_HOSTED_KEEP")) std::cout << "renders kept in " << root << '\n';
    else fs::remove_all(root);

    std::map<std::string, int> comparisons;
    std::vector<std::string> refused;
    for (std::size_t i = 0; i < plugins.size(); ++i) {
        EXPECT_TRUE(verdicts[i].fault.empty()) << plugins[i].uri << ": " << verdicts[i].fault;
        if (!verdicts[i].refusal.empty()) refused.push_back(verdicts[i].refusal);
        else ++comparisons[verdicts[i].comparison];
    }
    std::ostringstream summary;
    summary << plugins.size() << " plug-ins:";
    for (const auto& [kind, count] : comparisons) summary << ' ' << count << ' ' << (kind.empty() ? "faulty" : kind) << ',';
    summary << ' ' << refused.size() << " refused";
    for (const auto& reason : refused) summary << "\n  " << reason.substr(0, reason.find('\n'));
    std::cout << summary.str() << '\n';
    EXPECT_GE(comparisons["lv2apply"], 100) << summary.str();
}

} // namespace
