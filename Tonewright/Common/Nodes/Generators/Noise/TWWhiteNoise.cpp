/*
 * Instantiates the white noise node's templates, with createWhiteNoiseDSP as its kernel's factory.
 */
#include "Tonewright/Common/Nodes/Generators/Noise/TWNoiseGenerators.hpp"

#include "Tonewright/Common/Nodes/Generators/TWGeneratorNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWNoiseDSP.hpp"

TW_GENERATOR_NODE_DEFINITIONS(TWWhiteNoise, createWhiteNoiseDSP)
