// What a host pays to load the plug-in, with and without its screens, each measured in a fresh
// process (a child forked before anything of the plug-in is loaded):
//
// - LoadAndInstantiate/0: lilv reads the bundle and instantiates the plug-in at 48 kHz, as a
//   host that never opens the UI (a render farm, a headless export) does;
// - LoadAndInstantiate/1: the same, then the screens' module is loaded and its UI instantiated
//   over the instance (instance-access, Qt's offscreen platform unless QT_QPA_PLATFORM is set).
//
// - Instances/N: N instances made one after another in one process (lilv's world read once),
//   each activated, as a host opening a session of N tracks does; then the process waits until
//   its resident memory holds still (the instances' loading work done).
//
// Counters: instantiate_ms (wall time from the first lilv call to the instance, or to the UI),
// rss_mb (resident memory the load added to the process), qt_loaded (1 when a Qt library is
// mapped afterwards) and objects (shared objects mapped). Instances/N: first_ms and later_ms
// (the first instance's instantiate, the median of the others'), rss_mb (all N, settled) and
// added_mb (what each instance after the first added: (rss of N − rss of 1) / (N − 1), both
// settled). $KX_LV2_BENCH_BUNDLE names another bundle to measure. Run by hand:
// `bench_lv2_load --benchmark_counters_tabular=true --benchmark_repetitions=5`.

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kPluginURI = "http://kestrix.io/plugins/kestrix";
const char* const kUIURI = "http://kestrix.io/plugins/kestrix#ui";

/// The bundle measured: $KX_LV2_BENCH_BUNDLE (another build's copy, for a before/after), else
/// the build tree's.
std::string bundleDir() {
    const char* chosen = std::getenv("KX_LV2_BENCH_BUNDLE");
    return chosen != nullptr && *chosen != '\0' ? chosen : KX_LV2_BUNDLE_DIR;
}

/// What one child measured.
struct Load {
    double milliseconds = 0;
    double residentMB = 0;
    double qtLoaded = 0;
    double objects = 0;
};

double residentMB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

/// The shared objects mapped into this process, and whether one is a Qt library.
std::pair<std::size_t, bool> mappedObjects() {
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> objects;
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) objects.insert(line.substr(slash));
    }
    bool qt = false;
    for (const std::string& object : objects) qt = qt || object.find("libQt") != std::string::npos;
    return {objects.size(), qt};
}

/// Waits until the resident memory holds still (within 0.25 MB over half a second, at most 20 s):
/// the instances' loading work has ended.
double settledResidentMB() {
    double last = residentMB();
    int still = 0;
    for (int i = 0; i < 200 && still < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double now = residentMB();
        still = std::abs(now - last) < 0.25 ? still + 1 : 0;
        last = now;
    }
    return last;
}

/// A process-wide URI map for the child.
struct Urids {
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map{this, [](LV2_URID_Map_Handle handle, const char* uri) -> LV2_URID {
                         auto& self = *static_cast<Urids*>(handle);
                         const auto [at, added] = self.ids.emplace(uri, LV2_URID(self.ids.size() + 1));
                         return at->second;
                     }};
};

/// lilv reads the bundle into a world of its own (kept to the child's end); the plug-in, or null.
const LilvPlugin* loadPlugin() {
    LilvWorld* world = lilv_world_new();
    LilvNode* bundle = lilv_new_file_uri(world, nullptr, (bundleDir() + "/").c_str());
    lilv_world_load_bundle(world, bundle);
    LilvNode* uri = lilv_new_uri(world, kPluginURI);
    return lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
}

/// Runs in the forked child: loads, instantiates and measures; the result goes to `out`.
bool measureInChild(bool screens, Load& out) {
    Urids urids;
    const double before = residentMB();
    const auto start = std::chrono::steady_clock::now();
    const LilvPlugin* plugin = loadPlugin();
    if (plugin == nullptr) return false;
    LV2_Feature map{LV2_URID__map, &urids.map};
    const LV2_Feature* features[] = {&map, nullptr};
    LilvInstance* instance = lilv_plugin_instantiate(plugin, 48000, features);
    if (instance == nullptr) return false;
    if (screens) {
        void* module = dlopen((bundleDir() + "/kestrix_ui.so").c_str(), RTLD_NOW);
        const auto entry = module ? reinterpret_cast<const LV2UI_Descriptor* (*)(std::uint32_t)>(
                                        dlsym(module, "lv2ui_descriptor"))
                                  : nullptr;
        const LV2UI_Descriptor* descriptor = entry ? entry(0) : nullptr;
        if (descriptor == nullptr || std::strcmp(descriptor->URI, kUIURI) != 0) return false;
        LV2_Feature access{LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle(instance)};
        const LV2_Feature* uiFeatures[] = {&access, &map, nullptr};
        LV2UI_Widget widget = nullptr;
        LV2UI_Handle ui = descriptor->instantiate(
            descriptor, kPluginURI, (bundleDir() + "/").c_str(), [](LV2UI_Controller, std::uint32_t, std::uint32_t,
                                                               std::uint32_t, const void*) {},
            nullptr, &widget, uiFeatures);
        if (ui == nullptr) return false;
    }
    const auto end = std::chrono::steady_clock::now();
    out.milliseconds = std::chrono::duration<double, std::milli>(end - start).count();
    out.residentMB = residentMB() - before;
    const auto [objects, qt] = mappedObjects();
    out.objects = double(objects);
    out.qtLoaded = qt ? 1 : 0;
    // The child ends without tearing down: a host's exit does the same.
    return true;
}

/// What the child of Instances/N measured.
struct Many {
    double firstMilliseconds = 0;
    double laterMilliseconds = 0;
    double residentMB = 0;
    double addedMB = 0;
};

bool measureInstancesInChild(int count, Many& out) {
    Urids urids;
    const double before = residentMB();
    const LilvPlugin* plugin = loadPlugin();
    if (plugin == nullptr) return false;
    LV2_Feature map{LV2_URID__map, &urids.map};
    const LV2_Feature* features[] = {&map, nullptr};
    std::vector<double> times;
    double one = 0;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        LilvInstance* instance = lilv_plugin_instantiate(plugin, 48000, features);
        const auto end = std::chrono::steady_clock::now();
        if (instance == nullptr) return false;
        lilv_instance_activate(instance);
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        if (i == 0) one = settledResidentMB();
    }
    const double all = count > 1 ? settledResidentMB() : one;
    out.firstMilliseconds = times.front();
    std::vector<double> later(times.begin() + 1, times.end());
    std::sort(later.begin(), later.end());
    out.laterMilliseconds = later.empty() ? 0 : later[later.size() / 2];
    out.residentMB = all - before;
    out.addedMB = count > 1 ? (all - one) / (count - 1) : 0;
    // As above: no tear-down.
    return true;
}

/// Runs `measure` in a forked child and hands back what it wrote; false when it failed.
template <typename Result, typename Measure>
bool inChild(Result& result, Measure measure) {
    int channel[2];
    if (pipe(channel) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        Result measured;
        const bool good = measure(measured);
        if (good && write(channel[1], &measured, sizeof measured) != ssize_t(sizeof measured)) _exit(2);
        _exit(good ? 0 : 1);
    }
    close(channel[1]);
    const bool read = ::read(channel[0], &result, sizeof result) == ssize_t(sizeof result);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/// Each iteration measures in a fresh child, timed by what it reports as `milliseconds`; false
/// (the benchmark skipped) when a child failed.
template <typename Result, typename Measure>
bool measureEachInChild(benchmark::State& state, Result& result, double Result::*milliseconds, Measure measure) {
    for (auto _ : state) {
        if (!inChild(result, measure)) {
            state.SkipWithError("the child could not load and instantiate the plug-in");
            return false;
        }
        state.SetIterationTime(result.*milliseconds / 1000.0);
    }
    return true;
}

void Instances(benchmark::State& state) {
    const int count = int(state.range(0));
    Many many;
    if (!measureEachInChild(state, many, &Many::firstMilliseconds,
                            [&](Many& out) { return measureInstancesInChild(count, out); }))
        return;
    state.counters["first_ms"] = many.firstMilliseconds;
    state.counters["later_ms"] = many.laterMilliseconds;
    state.counters["rss_mb"] = many.residentMB;
    state.counters["added_mb"] = many.addedMB;
}
BENCHMARK(Instances)->Arg(1)->Arg(2)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void LoadAndInstantiate(benchmark::State& state) {
    const bool screens = state.range(0) != 0;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Load load;
    if (!measureEachInChild(state, load, &Load::milliseconds, [&](Load& out) { return measureInChild(screens, out); }))
        return;
    state.counters["instantiate_ms"] = load.milliseconds;
    state.counters["rss_mb"] = load.residentMB;
    state.counters["qt_loaded"] = load.qtLoaded;
    state.counters["objects"] = load.objects;
}
BENCHMARK(LoadAndInstantiate)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
