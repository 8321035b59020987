// The standard-input trigger module: floats read on triggers, and never a wait when standard
// input has nothing (or only part of a value) to give.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "ControlTestSupport.hpp"
#include "Tonewright/Native/DSP/sp_trigger.h"

using kxtest::PipedStdin;
using kxtest::SpContext;

namespace {

float triggerOnce(sp_data* sp, sp_tin* tin) {
    float t = 1;
    float v = -1;
    sp_tin_compute(sp, tin, &t, &v);
    return v;
}

} // namespace

TEST(TriggerInput, ReadsOneFloatPerTriggerAndHoldsIt) {
    SpContext sp;
    PipedStdin input;
    auto tin = KX_OWNED(tin);
    sp_tin_init(sp, tin);
    const float values[] = {0.25f, -3.5f};
    input.write(values, sizeof values);
    float none = 0;
    float v = -1;
    sp_tin_compute(sp, tin, &none, &v);
    EXPECT_EQ(v, 0.0f); // nothing read before a trigger
    EXPECT_EQ(triggerOnce(sp, tin), 0.25f);
    sp_tin_compute(sp, tin, &none, &v);
    EXPECT_EQ(v, 0.25f);
    EXPECT_EQ(triggerOnce(sp, tin), -3.5f);
}

TEST(TriggerInput, GivesZeroWithoutWaitingWhenNothingOrPartIsAvailable) {
    SpContext sp;
    PipedStdin input;
    auto tin = KX_OWNED(tin);
    sp_tin_init(sp, tin);
    EXPECT_EQ(triggerOnce(sp, tin), 0.0f); // an empty pipe with a writer would block a plain read

    const float value = 1.5f;
    unsigned char bytes[4];
    std::memcpy(bytes, &value, 4);
    input.write(bytes, 2);
    EXPECT_EQ(triggerOnce(sp, tin), 0.0f);
    input.write(bytes + 2, 2);
    EXPECT_EQ(triggerOnce(sp, tin), 1.5f);

    input.closeWriter(); // end of input
    EXPECT_EQ(triggerOnce(sp, tin), 0.0f);
}

TEST(TriggerInput, NonFiniteValuesReadAsZero) {
    SpContext sp;
    PipedStdin input;
    auto tin = KX_OWNED(tin);
    sp_tin_init(sp, tin);
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 2.0f};
    input.write(values, sizeof values);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(triggerOnce(sp, tin), 0.0f) << i;
    EXPECT_EQ(triggerOnce(sp, tin), 2.0f);
}
