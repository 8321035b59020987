/*
 * Runs a host closure as a word of the operation language. registerIn() hands the runtime bridge()
 * and the object; at init, bridge() replaces the object in the call site's slot with a duplicate
 * bound to the runtime's stack, and later modes work on that duplicate. The isDuplicate_ flag
 * tells the two apart, so compute and destroy leave the registered object alone.
 */
#include "Tonewright/Operations/TWCustomUgen.hpp"

#include <utility>

namespace {

// An empty closure is skipped, since calling an empty std::function throws.
void callCompute(TWCustomUgen& ugen) {
    if (ugen.computeFunction()) ugen.computeFunction()(ugen, *ugen.stack, ugen.userData);
}

} // namespace

TWCustomUgen::TWCustomUgen(std::string name, std::string argTypes, std::any data, ComputeFunction computeFunction)
    : userData(std::move(data)), stack(std::make_shared<TWQuillStack>()), callComputeFunction(&callCompute),
      name_(std::move(name)), argTypes_(std::move(argTypes)), computeFunction_(std::move(computeFunction)) {}

std::unique_ptr<TWCustomUgen> TWCustomUgen::duplicate() const {
    return std::make_unique<TWCustomUgen>(name_, argTypes_, userData, computeFunction_);
}

int TWCustomUgen::registerIn(quillvm_data* vm, const std::string& name) {
    return quillvm_ftmap_add_function(vm, name.c_str(), &TWCustomUgen::bridge, this);
}

int TWCustomUgen::bridge(quillvm_data* vm, quill_value_stack* stack, void** ud) {
    auto* ugen = static_cast<TWCustomUgen*>(*ud);
    switch (vm->mode) {
    case QUILL_INIT: {
        if (ugen == nullptr) return QUILL_NOT_OK;
        std::unique_ptr<TWCustomUgen> copy = ugen->duplicate();
        copy->isDuplicate_ = true;
        copy->stack->setStack(stack);
        // The slot takes ownership before the signature check, so after a failed init destroy
        // still finds the copy to free.
        ugen = copy.release();
        *ud = ugen;
        if (quill_check_args(stack, ugen->argTypes_.c_str()) != QUILL_OK) {
            quill_sink_printf(stack->sink, QUILL_STDERR, "Not enough arguments for format '%s' on custom ugen '%s'\n",
                              ugen->argTypes_.c_str(), ugen->name_.c_str());
            stack->error++;
            return QUILL_NOT_OK;
        }
        // The closure already runs once during init, before the first compute call.
        ugen->callComputeFunction(*ugen);
        return QUILL_OK;
    }
    case QUILL_COMPUTE:
        if (ugen != nullptr && ugen->isDuplicate_) ugen->callComputeFunction(*ugen);
        return QUILL_OK;
    case QUILL_DESTROY:
        // Before an init the slot still holds the registered object, which is not ours.
        if (ugen != nullptr && ugen->isDuplicate_) {
            delete ugen;
            *ud = nullptr;
        }
        return QUILL_OK;
    default:
        return QUILL_OK;
    }
}
