/*
 * Binds one table of ten rows to a unit class and a node class, so that a row's position is at
 * once its tree address, the index of its stored value and its place among the arguments of make.
 * Default arguments, range statics and tree limits are all read from that table at compile time. A
 * node starts in make, and later changes go from the named setters through setValue to the unit.
 */
#pragma once
// Zita reverb node: pre-delay, low/mid crossover, two decay times, damping, two peaking
// equaliser sections and a dry/wet mix. The effect node recipe (TWEffectNode.hpp) over
// createZitaReverbDSP; the ramp duration is at address 10.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWZitaReverbTraits {
    static constexpr std::uint32_t subType = platform::fourCC("zita");
    // Inserting a row shifts the addresses of the rows after it, and an eleventh would take
    // address 10 and push the ramp duration to 11, so the accessor indices and the argument list
    // of make must change with the table. The limits do not bound what the node stores: after
    // setPredelay(500.0), predelay() returns 500 although the row ends at 200.
    static constexpr std::array<TWEffectParameter, 10> parameters{{
        {"predelay", "Delay in ms before reverberation begins.", 0.0, 200.0, platform::ParameterUnit::Generic, 60.0},
        {"crossoverFrequency", "Crossover frequency separating low and middle frequencies (Hz).", 10.0, 1000.0,
         platform::ParameterUnit::Hertz, 200.0},
        {"lowReleaseTime", "Time (in seconds) to decay 60db in low-frequency band.", 0.0, 10.0,
         platform::ParameterUnit::Seconds, 3.0},
        {"midReleaseTime", "Time (in seconds) to decay 60db in mid-frequency band.", 0.0, 10.0,
         platform::ParameterUnit::Seconds, 2.0},
        {"dampingFrequency", "Frequency (Hz) at which the high-frequency T60 is half the middle-band's T60.", 10.0,
         22050.0, platform::ParameterUnit::Hertz, 6000.0},
        {"equalizerFrequency1", "Center frequency of second-order Regalia Mitra peaking equalizer section 1.", 10.0,
         1000.0, platform::ParameterUnit::Hertz, 315.0},
        {"equalizerLevel1", "Peak level in dB of second-order Regalia-Mitra peaking equalizer section 1", -100.0, 10.0,
         platform::ParameterUnit::Generic, 0.0},
        {"equalizerFrequency2", "Center frequency of second-order Regalia Mitra peaking equalizer section 2.", 10.0,
         22050.0, platform::ParameterUnit::Hertz, 1500.0},
        {"equalizerLevel2", "Peak level in dB of second-order Regalia-Mitra peaking equalizer section 2", -100.0, 10.0,
         platform::ParameterUnit::Generic, 0.0},
        {"dryWetMix", "0 = all dry, 1 = all wet", 0.0, 1.0, platform::ParameterUnit::Generic, 1.0},
    }};
    // The numbers are positional: 289 is logged with "Parameter Tree Failed" and 279 with "Error:
    // self is nil". The instantiation completion holds this record by reference, so it needs
    // static storage.
    static constexpr tw::EffectLogSite logSite{
        "TWZitaReverb.cpp",
        "init(_:predelay:crossoverFrequency:lowReleaseTime:midReleaseTime:dampingFrequency:equalizerFrequency1:"
        "equalizerLevel1:equalizerFrequency2:equalizerLevel2:dryWetMix:)",
        289, 279};
    // Defined by TW_EFFECT_NODE_DEFINITIONS in the node's source file, which keeps the kernel's
    // header out of this one.
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

// That macro forms the names by pasting AudioUnit and Traits onto the node's name, so both must
// keep this spelling.
TW_EFFECT_UNIT(TWZitaReverbAudioUnit, TWZitaReverbTraits)

class TWZitaReverb : public TWEffectNode<TWZitaReverb, TWZitaReverbAudioUnit> {
public:
    /// The recipe's initializer (TWEffectNode::build).
    static std::shared_ptr<TWZitaReverb> make(std::shared_ptr<TWNode> input = nullptr, double predelay = defaultPredelay,
                                              double crossoverFrequency = defaultCrossoverFrequency,
                                              double lowReleaseTime = defaultLowReleaseTime,
                                              double midReleaseTime = defaultMidReleaseTime,
                                              double dampingFrequency = defaultDampingFrequency,
                                              double equalizerFrequency1 = defaultEqualizerFrequency1,
                                              double equalizerLevel1 = defaultEqualizerLevel1,
                                              double equalizerFrequency2 = defaultEqualizerFrequency2,
                                              double equalizerLevel2 = defaultEqualizerLevel2,
                                              double dryWetMix = defaultDryWetMix);

    // The first argument is the row index and nothing checks it against the name. The default
    // statics made here can be used in make above because default arguments are looked up in the
    // complete class.
    TW_EFFECT_PARAMETER(0, predelay, Predelay)
    TW_EFFECT_PARAMETER(1, crossoverFrequency, CrossoverFrequency)
    TW_EFFECT_PARAMETER(2, lowReleaseTime, LowReleaseTime)
    TW_EFFECT_PARAMETER(3, midReleaseTime, MidReleaseTime)
    TW_EFFECT_PARAMETER(4, dampingFrequency, DampingFrequency)
    TW_EFFECT_PARAMETER(5, equalizerFrequency1, EqualizerFrequency1)
    TW_EFFECT_PARAMETER(6, equalizerLevel1, EqualizerLevel1)
    TW_EFFECT_PARAMETER(7, equalizerFrequency2, EqualizerFrequency2)
    TW_EFFECT_PARAMETER(8, equalizerLevel2, EqualizerLevel2)
    TW_EFFECT_PARAMETER(9, dryWetMix, DryWetMix)

private:
    // Private, so outside code gets a node through make, already owned by a shared_ptr as
    // instantiation requires. It is also why make uses new: std::make_shared could not reach this
    // constructor.
    TWZitaReverb() = default;
};
