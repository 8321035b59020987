// The output checker (MD5 of the collected samples against worked digests) and the raw
// standard-input reader (one float per sample, never a wait).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "ControlTestSupport.hpp"
#include "ModuleContext.hpp"
#include "Tonewright/Native/DSP/sp_in.h"
#include "Tonewright/Native/DSP/sp_test.h"
#include "tests/support/RenderGuard.hpp"

namespace checker_raw_input_modules_test {

// MD5 of zero bytes, in the lower-case hex form that the comparison expects.
constexpr const char* kEmptyDigest = "d41d8cd98f00b204e9800998ecf8427e";
// The four samples are sixteen zero bytes. A fresh checker of size 4 has this digest too, because
// positions that were never filled count as 0.0f.
constexpr const char* kFourZeroSamplesDigest = "4ae71336e44bf9bf79d2752e234818a5";
// MD5 of the little-endian bytes of 1.0f, -0.5f, 0.25f, 0.0f.
constexpr const char* kWorkedSamplesDigest = "75db12f08081792d7655d46ac70a783f";

/// A checker of `size` samples fed `samples` on the render thread.
class Checker {
public:
    // An EXPECT is used because the fatal ASSERT macros return from the function, which a
    // constructor does not allow. A failed create is therefore reported and the test goes on.
    explicit Checker(uint32_t size) { EXPECT_EQ(sp_test_create(&t_, size), 1); }
    ~Checker() { sp_test_destroy(&t_); }
    Checker(const Checker&) = delete;
    Checker& operator=(const Checker&) = delete;
    sp_test* get() const { return t_; }
    // The guard lives until this function returns, so every sample is added under it, while
    // creating, comparing and destroying happen outside it.
    void add(std::initializer_list<float> samples) {
        const kxtest::RenderThread rendering;
        for (float s : samples) sp_test_add_sample(t_, s);
    }

private:
    sp_test* t_ = nullptr;
};

TEST(OutputCheckModule, EmptyBufferComparesEqualToTheDigestOfNoData) {
    Checker empty(0);
    EXPECT_EQ(empty.get()->size, 0u);
    empty.add({1.0f, 2.0f}); // no room: dropped
    EXPECT_EQ(empty.get()->pos, 0u);
    EXPECT_EQ(sp_test_compare(empty.get(), kEmptyDigest), 1);
    EXPECT_STREQ(empty.get()->digest_text, kEmptyDigest);
}

// Samples past the end must change neither the position nor the digest, and positions left
// unfilled must hash as zeros. That is why {1, -0.5, 0.25} and {1, -0.5, 0.25, 0} share one
// digest.
TEST(OutputCheckModule, DigestsTheWholeBufferAndDropsExtraSamples) {
    struct Case {
        const char* what;
        uint32_t size;
        std::initializer_list<float> samples;
        const char* digest;
    };
    const Case cases[] = {
        {"four zeros", 4, {0.0f, 0.0f, 0.0f, 0.0f}, kFourZeroSamplesDigest},
        {"four zeros and extra samples", 4, {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 2.0f}, kFourZeroSamplesDigest},
        {"nothing added: the buffer is zeros", 4, {}, kFourZeroSamplesDigest},
        {"worked samples", 4, {1.0f, -0.5f, 0.25f, 0.0f}, kWorkedSamplesDigest},
        {"worked samples, the last unfilled", 4, {1.0f, -0.5f, 0.25f}, kWorkedSamplesDigest},
        {"worked samples then dropped ones", 4, {1.0f, -0.5f, 0.25f, 0.0f, 9.0f}, kWorkedSamplesDigest},
    };
    for (const Case& c : cases) {
        Checker checker(c.size);
        checker.add(c.samples);
        // The position stops at the size: six samples into a checker of 4 leave it at 4, and three
        // samples leave it at 3.
        EXPECT_EQ(checker.get()->pos, std::min<uint32_t>(c.size, static_cast<uint32_t>(c.samples.size()))) << c.what;
        EXPECT_EQ(sp_test_compare(checker.get(), c.digest), 1) << c.what;
        EXPECT_STREQ(checker.get()->digest_text, c.digest) << c.what;
    }
}

TEST(OutputCheckModule, AnyMismatchComparesUnequal) {
    Checker checker(4);
    // The digest covers exact bytes with no tolerance, so a last sample of 1e-30f, though far
    // below hearing, must already give another result.
    checker.add({0.0f, 0.0f, 0.0f, 1e-30f});
    EXPECT_EQ(sp_test_compare(checker.get(), kFourZeroSamplesDigest), 0);
    // Nothing is added here, so the buffer is four zeros and each refusal below is due to the
    // digest text alone. The last comparison, with the right text, shows that the failed ones left
    // the checker usable.
    Checker zeros(4);
    EXPECT_EQ(sp_test_compare(zeros.get(), "4ae71336e44bf9bf79d2752e234818a4"), 0); // last digit
    EXPECT_EQ(sp_test_compare(zeros.get(), "4AE71336E44BF9BF79D2752E234818A5"), 0); // upper case
    EXPECT_EQ(sp_test_compare(zeros.get(), "4ae71336e44bf9bf"), 0);                  // too short
    EXPECT_EQ(sp_test_compare(zeros.get(), ""), 0);
    EXPECT_EQ(sp_test_compare(zeros.get(), nullptr), 0);
    EXPECT_EQ(sp_test_compare(zeros.get(), kFourZeroSamplesDigest), 1);
}

TEST(OutputCheckModule, RefusesABufferBeyondTheLimit) {
    // The two sizes are the first one past the limit and the largest a uint32_t holds. Four bytes
    // per sample times the latter would not fit in 32 bits.
    for (uint32_t size : {SP_TEST_MAX_SIZE + 1u, std::numeric_limits<uint32_t>::max()}) {
        sp_test unrelated{};
        sp_test* t = &unrelated; // must be overwritten
        EXPECT_EQ(sp_test_create(&t, size), 0) << size;
        EXPECT_EQ(t, nullptr);
        // After a refused create the pointer is null, and destroy must accept that and still
        // return 1.
        EXPECT_EQ(sp_test_destroy(&t), 1);
    }
}

/// A raw reader created and set up on standard input as it is now.
class RawInput {
public:
    // Setup uses whatever standard input is at this moment, so the tests declare their PipedStdin
    // first. Reverse destruction order then removes the reader before the pipe is taken away.
    explicit RawInput(sp_data* sp) : sp_(sp) {
        sp_in_create(&in_);
        sp_in_init(sp, in_);
    }
    ~RawInput() { sp_in_destroy(&in_); }
    RawInput(const RawInput&) = delete;
    RawInput& operator=(const RawInput&) = delete;
    // Both start values are ones the tests never expect back: 7 would show that the input leaked
    // through, and -1 that the output was not written.
    float next() {
        float ignored = 7.0f;
        float out = -1.0f;
        const kxtest::RenderThread rendering;
        sp_in_compute(sp_, in_, &ignored, &out);
        return out;
    }

private:
    // Borrowed from the test, whose context is declared earlier and so outlives this object.
    sp_data* sp_;
    sp_in* in_ = nullptr;
};

TEST(RawInputModule, GivesOneFloatPerCallInNativeOrder) {
    moduletest::SpContext sp;
    kxtest::PipedStdin input;
    RawInput raw(sp);
    const float values[] = {0.25f, -3.5f, 1e-20f};
    input.write(values, sizeof values);
    for (float v : values) EXPECT_EQ(raw.next(), v);
    EXPECT_EQ(raw.next(), 0.0f); // drained: no wait
}

// The value arrives as 1, 2 and 1 bytes. Each call before the fourth byte must return 0 yet keep
// the bytes it has read, or the value could not be put together afterwards.
TEST(RawInputModule, GivesZeroWithoutWaitingForAPartValueOrAtTheEnd) {
    moduletest::SpContext sp;
    kxtest::PipedStdin input;
    RawInput raw(sp);
    EXPECT_EQ(raw.next(), 0.0f); // an empty pipe with a writer would block a plain read
    const float value = -1.5f;
    unsigned char bytes[4];
    std::memcpy(bytes, &value, 4);
    input.write(bytes, 1);
    EXPECT_EQ(raw.next(), 0.0f);
    input.write(bytes + 1, 2);
    EXPECT_EQ(raw.next(), 0.0f);
    input.write(bytes + 3, 1);
    EXPECT_EQ(raw.next(), -1.5f);
    input.closeWriter();
    // Asked twice, because the end of the input must go on reading as zero and not only the first
    // time it is met.
    EXPECT_EQ(raw.next(), 0.0f);
    EXPECT_EQ(raw.next(), 0.0f);
}

TEST(RawInputModule, ANonFiniteValueReadsAsZeroAndTheNextValueFollows) {
    moduletest::SpContext sp;
    kxtest::PipedStdin input;
    RawInput raw(sp);
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 0.5f};
    input.write(values, sizeof values);
    // Each of the three non-finite values uses up its own call and its own four bytes, so 0.5
    // comes on the fourth call and not earlier.
    EXPECT_EQ(raw.next(), 0.0f);
    EXPECT_EQ(raw.next(), 0.0f);
    EXPECT_EQ(raw.next(), 0.0f);
    EXPECT_EQ(raw.next(), 0.5f);
}

} // namespace checker_raw_input_modules_test
