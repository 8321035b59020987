// What a host pays to load the plug-in, with and without its screens, each measured in a fresh
// process (a child forked before anything of the plug-in is loaded):
//
// - LoadAndInstantiate/0: lilv reads the bundle and instantiates the plug-in at 48 kHz, as a
//   host that never opens the UI (a render farm, a headless export) does;
// - LoadAndInstantiate/1: the same, then the screens' module is loaded and its UI instantiated
//   over the instance (instance-access, Qt's offscreen platform unless QT_QPA_PLATFORM is set).
//
// Counters: instantiate_ms (wall time from the first lilv call to the instance, or to the UI),
// rss_mb (resident memory the load added to the process), qt_loaded (1 when a Qt library is
// mapped afterwards) and objects (shared objects mapped). Run by hand:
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

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace {

const char* const kPluginURI = "http://kestrix.io/plugins/kestrix";
const char* const kUIURI = "http://kestrix.io/plugins/kestrix#ui";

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

/// A process-wide URI map for the child.
struct Urids {
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map{this, [](LV2_URID_Map_Handle handle, const char* uri) -> LV2_URID {
                         auto& self = *static_cast<Urids*>(handle);
                         const auto [at, added] = self.ids.emplace(uri, LV2_URID(self.ids.size() + 1));
                         return at->second;
                     }};
};

/// Runs in the forked child: loads, instantiates and measures; the result goes to `out`.
bool measureInChild(bool screens, Load& out) {
    Urids urids;
    const double before = residentMB();
    const auto start = std::chrono::steady_clock::now();
    LilvWorld* world = lilv_world_new();
    LilvNode* bundle = lilv_new_file_uri(world, nullptr, KX_LV2_BUNDLE_DIR "/");
    lilv_world_load_bundle(world, bundle);
    LilvNode* uri = lilv_new_uri(world, kPluginURI);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    if (plugin == nullptr) return false;
    LV2_Feature map{LV2_URID__map, &urids.map};
    const LV2_Feature* features[] = {&map, nullptr};
    LilvInstance* instance = lilv_plugin_instantiate(plugin, 48000, features);
    if (instance == nullptr) return false;
    if (screens) {
        void* module = dlopen(KX_LV2_BUNDLE_DIR "/kestrix_ui.so", RTLD_NOW);
        const auto entry = module ? reinterpret_cast<const LV2UI_Descriptor* (*)(std::uint32_t)>(
                                        dlsym(module, "lv2ui_descriptor"))
                                  : nullptr;
        const LV2UI_Descriptor* descriptor = entry ? entry(0) : nullptr;
        if (descriptor == nullptr || std::strcmp(descriptor->URI, kUIURI) != 0) return false;
        LV2_Feature access{LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle(instance)};
        const LV2_Feature* uiFeatures[] = {&access, &map, nullptr};
        LV2UI_Widget widget = nullptr;
        LV2UI_Handle ui = descriptor->instantiate(
            descriptor, kPluginURI, KX_LV2_BUNDLE_DIR "/", [](LV2UI_Controller, std::uint32_t, std::uint32_t,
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

void LoadAndInstantiate(benchmark::State& state) {
    const bool screens = state.range(0) != 0;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Load load;
    for (auto _ : state) {
        int channel[2];
        if (pipe(channel) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(channel[0]);
            Load measured;
            const bool good = measureInChild(screens, measured);
            if (good && write(channel[1], &measured, sizeof measured) != ssize_t(sizeof measured)) _exit(2);
            _exit(good ? 0 : 1);
        }
        close(channel[1]);
        const bool read = ::read(channel[0], &load, sizeof load) == ssize_t(sizeof load);
        close(channel[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the child could not load and instantiate the plug-in");
            return;
        }
        state.SetIterationTime(load.milliseconds / 1000.0);
    }
    state.counters["instantiate_ms"] = load.milliseconds;
    state.counters["rss_mb"] = load.residentMB;
    state.counters["qt_loaded"] = load.qtLoaded;
    state.counters["objects"] = load.objects;
}
BENCHMARK(LoadAndInstantiate)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
