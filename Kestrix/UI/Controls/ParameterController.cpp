/*
 * Makes the callback that looks up the control's parameter at each call, so a parameter set later
 * is used too.
 */
#include "Kestrix/UI/Controls/ParameterController.hpp"

#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Platform/AudioUnit/Parameter.hpp"

ParameterController::Callback ParameterController::parameterWriter(const ParameterController& control) {
    // The control must outlive the callback.
    return [&control](double value) {
        if (const auto parameter = control.parameter()) {
            if (parameter->param() != nullptr) parameter->param()->setValue(static_cast<float>(value));
        }
    };
}
