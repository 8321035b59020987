#pragma once
// For the LFO and advanced panels' tests: the conductor's dispatch seam, which records the apply
// steps a panel causes instead of running them.

#include <functional>
#include <utility>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/Conductor.hpp"

/// Reaches the dispatch's test seam (the engine's dispatch tests define the same).
struct ConductorDispatchTestAccess {
    using ApplyStep = void (Conductor::*)(BaseParameter, float);
    static void setProbe(Conductor& conductor, std::function<void(BaseParameter, ApplyStep, float)> probe) {
        conductor.applyStepProbe_ = std::move(probe);
    }
};
