/*
 * Checks the sp_data context and the small helpers around it: creation defaults, the random
 * generator whose state is the seed field, note-to-frequency conversion and zero-filled auxiliary
 * memory. Context pairs sp_create with sp_destroy for the test that only needs a live record.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Tonewright/Native/DSP/sp_base.h"

namespace {

struct Context {
    sp_data* sp = nullptr;
    Context() { sp_create(&sp); }
    ~Context() { sp_destroy(&sp); }
};

} // namespace

TEST(SpContext, CreateSetsDefaultsAndDestroyClears) {
    sp_data* sp = nullptr;
    EXPECT_EQ(sp_create(&sp), 0);
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(sp->sampleRate, 44100);
    EXPECT_EQ(sp->channelCount, 1);
    EXPECT_EQ(sp->length, 220500u);
    EXPECT_EQ(sp->position, 0u);
    EXPECT_STREQ(sp->fileName, "test.wav");
    EXPECT_EQ(sp->seed, 0u);
    ASSERT_NE(sp->out, nullptr);
    EXPECT_EQ(sp->out[0], 0.0f);
    EXPECT_EQ(sizeof(sp->fileName), 200u);
    EXPECT_EQ(sp_destroy(&sp), 0);
    EXPECT_EQ(sp, nullptr);
}

TEST(SpContext, RandomSequenceFromSeed) {
    Context c;
    // From seed 0 the product vanishes and only the increment 12345 is left. Each result is stored
    // as the next seed, as the check of the field shows.
    EXPECT_EQ(sp_rand(c.sp), 12345u);
    EXPECT_EQ(sp_rand(c.sp), 1406932606u);
    EXPECT_EQ(c.sp->seed, 1406932606u);

    // The same seed gives the same sequence; every value has 31 bits at most.
    std::vector<uint32_t> first, second;
    sp_srand(c.sp, 987654321u);
    for (int i = 0; i < 1000; ++i) first.push_back(sp_rand(c.sp));
    sp_srand(c.sp, 987654321u);
    for (int i = 0; i < 1000; ++i) second.push_back(sp_rand(c.sp));
    EXPECT_EQ(first, second);
    for (uint32_t v : first) EXPECT_LT(v, 2147483648u);

    // One step by hand from a large seed: the product wraps modulo 2^32 before the mask.
    sp_srand(c.sp, 0xFFFFFFFFu);
    // 0xFFFFFFFF acts as -1 modulo 2^32, so the sum wraps to 3191464396, and clearing the top bit
    // leaves 1043980748.
    const uint32_t expected = (0xFFFFFFFFu * 1103515245u + 12345u) & 0x7FFFFFFFu;
    EXPECT_EQ(sp_rand(c.sp), expected);
}

TEST(SpContext, MidiToFrequency) {
    // Twelve notes make an octave, so 81 doubles the 440 Hz of note 69 and 57 halves it.
    const struct {
        float note, hz;
    } cases[] = {{69, 440.0f}, {81, 880.0f}, {57, 220.0f}, {60, 261.625565f}, {0, 8.1757989f}};
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(sp_midi2cps(c.note), c.hz) << "note " << c.note;
    }
}

TEST(SpContext, AuxDataIsZeroFilled) {
    sp_auxdata aux;
    // Filling the record with junk proves that allocation sets size and data itself.
    std::memset(&aux, 0xAB, sizeof aux);
    EXPECT_EQ(sp_auxdata_alloc(&aux, 4096), 1);
    EXPECT_EQ(aux.size, 4096u);
    ASSERT_NE(aux.data, nullptr);
    const auto* bytes = static_cast<const unsigned char*>(aux.data);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(sp_auxdata_free(&aux), 1);
}
