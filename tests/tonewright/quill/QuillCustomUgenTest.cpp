// Host closures called from a program through "fe": per-call-site duplicates, the signature
// check at init and the closure's stack effect.

#include <gtest/gtest.h>

#include <any>
#include <vector>

#include "Tonewright/Operations/TWCustomUgen.hpp"
#include "tests/tonewright/quill/QuillRig.hpp"

namespace {

using quilltest::QuillRig;

/// Pops its input and pushes it plus a count of its own calls.
TWCustomUgen counter(const char* name) {
    return TWCustomUgen(name, "f", std::any(0.0f), [](TWCustomUgen&, TWQuillStack& stack, std::any& data) {
        float& calls = std::any_cast<float&>(data);
        calls += 1.0f;
        stack.pushFloat(stack.popFloat() + calls);
    });
}

TEST(QuillCustomUgen, EachCallSiteKeepsItsOwnDuplicate) {
    TWCustomUgen ugen = counter("cnt");
    QuillRig rig;
    ASSERT_EQ(ugen.registerIn(rig.vm(), "cnt"), QUILL_OK);
    // While parsing the call pushes nothing, so the input stays for the next word.
    ASSERT_TRUE(rig.load("100 'cnt' fe 1000 'cnt' fe +")) << rig.log();
    // Init called each duplicate once; sample n adds n + 1 at both sites.
    EXPECT_EQ(rig.sample(), 1100.0f + 2.0f * 2.0f);
    EXPECT_EQ(rig.sample(), 1100.0f + 2.0f * 3.0f);
    // The registered object's user data is untouched.
    EXPECT_EQ(std::any_cast<float>(ugen.userData), 0.0f);
    EXPECT_EQ(rig.err(), "");
}

TEST(QuillCustomUgen, SignatureMismatchAtInitReportsAndSilences) {
    TWCustomUgen ugen = counter("name");
    QuillRig rig;
    ASSERT_EQ(ugen.registerIn(rig.vm(), "name"), QUILL_OK);
    ASSERT_TRUE(rig.load("'text' 'name' fe"));
    EXPECT_EQ(rig.err(), "Not enough arguments for format 'f' on custom ugen 'name'\n");
    EXPECT_NE(rig.stack()->error, 0u);
    EXPECT_EQ(rig.sample(), 0.0f);
}

TEST(QuillCustomUgen, AClosurePoppingOneValueKeepsTheStackDepthConstant) {
    int seen = 0;
    TWCustomUgen sink("sink", "f", std::any(&seen), [](TWCustomUgen&, TWQuillStack& stack, std::any& data) {
        if (stack.popFloat() != 0.0f) ++*std::any_cast<int*>(data);
    });
    QuillRig rig;
    ASSERT_EQ(sink.registerIn(rig.vm(), "sink"), QUILL_OK);
    rig.parse("1 'sink' fe 0 0");
    quill_stack_init(rig.stack());
    rig.init();
    const int depth = rig.stack()->pos;
    kxtest::RenderThread scope;
    for (int i = 0; i < 100; ++i) {
        quillvm_compute(rig.vm(), QUILL_COMPUTE);
        EXPECT_EQ(quill_stack_pop_float(rig.stack()), 0.0f);
        EXPECT_EQ(quill_stack_pop_float(rig.stack()), 0.0f);
        ASSERT_EQ(rig.stack()->pos, depth) << i;
    }
    EXPECT_EQ(seen, 101);
}

} // namespace
