#pragma once
// One conductor per suite for the sequencer and LFO apply-step tests; each test sets what it
// reads. Values go in through the tree (observer, apply step, notification), through the
// dispatch as the LFO evaluation hands them, or straight to an apply step.

#include <gtest/gtest.h>

#include <memory>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"

namespace apply_seq_fixture {

class ConductorSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { environment_ = new kxtest::ConductorEnvironment(); }
    static void TearDownTestSuite() {
        delete environment_;
        environment_ = nullptr;
    }

    static Conductor& conductor() { return *environment_->conductor; }
    static HalvorInstrument& instrument() { return *conductor().instrument; }

    /// Sets a published control's value through the tree (observer, apply step, notification).
    static void set(InstrumentParameter& control, float value) { control.param()->setValue(value); }
    /// Hands the value to the dispatch, as the LFO evaluation does.
    static void apply(InstrumentParameter& control, float value) {
        conductor().applyParameterChange(*control.param(), value);
    }
    using Step = void (Conductor::*)(BaseParameter, float);
    /// Runs the apply step itself (the dispatch refuses values that are not finite).
    static void step(Step applyStep, BaseParameter parameter, float value) {
        (conductor().*applyStep)(parameter, value);
    }

    static inline kxtest::ConductorEnvironment* environment_ = nullptr;
};

} // namespace apply_seq_fixture
