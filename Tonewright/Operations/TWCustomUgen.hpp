#pragma once
// Host code called from a program of the operation language: a named word with an argument
// signature and a closure that pops its inputs and pushes its outputs through a stack handle.
// A unit registers it with registerIn(); the program calls it by name with "fe".

#include <any>
#include <functional>
#include <memory>
#include <string>

#include "Tonewright/Native/Quill/quill.h"

/// A handle on a runtime's value stack (not owned).
class TWQuillStack {
public:
    quill_value_stack* stack = nullptr;

    void setStack(quill_value_stack* s) { stack = s; }
    float popFloat() { return quill_stack_pop_float(stack); }
    /// The text stays owned by the program.
    const char* popString() { return quill_stack_pop_string(stack); }
    void pushFloat(float value) { quill_stack_push_float(stack, value); }
    /// The text is not copied and must outlive the sample.
    void pushString(const char* text) { quill_stack_push_string(stack, &text); }
};

class TWCustomUgen {
public:
    using ComputeFunction = std::function<void(TWCustomUgen&, TWQuillStack&, std::any&)>;

    TWCustomUgen(std::string name, std::string argTypes, std::any userData, ComputeFunction computeFunction);
    TWCustomUgen() = delete;

    const std::string& name() const { return name_; }
    const std::string& argTypes() const { return argTypes_; }
    std::any userData;
    const ComputeFunction& computeFunction() const { return computeFunction_; }
    std::shared_ptr<TWQuillStack> stack;
    /// Calls computeFunction with the object, its stack handle and its user data.
    void (*const callComputeFunction)(TWCustomUgen&);

    /// Same name, signature, current user data and closure; a new stack handle.
    std::unique_ptr<TWCustomUgen> duplicate() const;

    /// Registers the object under `name` as a host function of the runtime; the object must
    /// outlive every program compiled while it is registered.
    int registerIn(quillvm_data* vm, const std::string& name);

    /// The word function a unit registers: init gives each call site its own duplicate and
    /// checks the signature, compute calls the closure, destroy frees the duplicate.
    static int bridge(quillvm_data* vm, quill_value_stack* stack, void** ud);

private:
    std::string name_;
    std::string argTypes_;
    ComputeFunction computeFunction_;
    bool isDuplicate_ = false;
};

/// What a unit keeps of a custom unit generator to register it at every compile: its own copy
/// of the name, the bridge function and the object.
struct TWCustomUgenInfo {
    std::string name;
    quill_plugin_fn computeFunction = &TWCustomUgen::bridge;
    std::shared_ptr<TWCustomUgen> userData;
};
