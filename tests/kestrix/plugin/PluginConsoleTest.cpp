// Standard output belongs to the plug-in's host. The unit's console lines (its start's deboog
// lines and component description, its view configurations, the preset count the conductor gives
// 5 s after its start, a render thread's line handed to the main queue) are debug entries of the
// console log; file descriptor 1 receives none of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Foundation/Log.hpp"
#include "tests/kestrix/ConsoleLines.hpp"
#include "tests/kestrix/plugin/PluginFixture.hpp"
#include "tests/support/StandardOutputCapture.hpp"

namespace plugin_console_test {

using kxplugin::PluginEnvironment;

TEST(PluginConsole, TheUnitsLinesAreDebugEntriesOfTheLogAndNoneReachesStandardOutput) {
    PluginEnvironment env;
    const kxtest::ConsoleLines console;
    kxtest::StandardOutputCapture standardOutput;
    env.unit = env.make(48000);
    env.unit->supportedViewConfigurations({{400, 300, false}});
    PluginEnvironment::advance(5.0);
    env.unit->allocateRenderResources();
    kxplugin::EventList events;
    events.midi(0xC0, 0x05); // a program change: the render thread's "non midi note event"
    kxplugin::HostOutput output(256);
    const platform::OSStatus status =
        kxplugin::callRenderBlock(env.unit->internalRenderBlock(), 256, output, events.head());
    PluginEnvironment::advance(0.05); // the conductor's drain
    const std::string written = standardOutput.take();

    EXPECT_EQ(status, 0);
    EXPECT_EQ(written, "");
    // Whole messages, the preset count's number aside.
    const std::string expected[] = {
        "deboog: inited conductor " + env.unit->conductor->uid,
        "deboog: AU Init",
        "deboog: Tulvane_Mk_IDemo (\n          type: aumu\n       subtype: kstx\n"
        "  manufacturer: Kstx\n         flags: 0x00000002\n)",
        "width 400.0\nheight 300.0\nhas controller false\n",
        "*** TOTAL PRESETS: ",
        "deboog: non midi note event",
    };
    const std::vector<platform::LogEntry> entries = console.entries();
    for (const std::string& line : expected) {
        SCOPED_TRACE(line);
        const bool prefix = line.ends_with(": ");
        const auto found = std::find_if(entries.begin(), entries.end(), [&](const platform::LogEntry& entry) {
            return prefix ? entry.message.starts_with(line) : entry.message == line;
        });
        ASSERT_NE(found, entries.end()) << console.text();
        EXPECT_EQ(found->type, platform::LogType::Debug);
    }
}

} // namespace plugin_console_test
