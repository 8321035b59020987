#pragma once
// The binding of a control to an instrument parameter and a callback: the panels read
// `parameter` and give each control a callback that writes the reported value into it.

#include <functional>
#include <memory>

class InstrumentParameter;

class ParameterController {
public:
    using Callback = std::function<void(double)>;

    virtual ~ParameterController() = default;
    virtual std::shared_ptr<InstrumentParameter> parameter() const = 0;
    virtual void setParameter(std::shared_ptr<InstrumentParameter> parameter) = 0;
    virtual const Callback& callback() const = 0;
    virtual void setCallback(Callback callback) = 0;

    /// The panels' callback: writes the reported value, as a 32-bit float, into the parameter's
    /// tree entry (nothing without a parameter). Holds the control weakly through `control`.
    static Callback parameterWriter(const ParameterController& control);
};
