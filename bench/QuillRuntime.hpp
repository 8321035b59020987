#pragma once
// The stack-language runtime for the benchmarks: a program parsed and initialised at a rate.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>

#include "Tonewright/Native/Quill/quill.h"

namespace kxbench {

class QuillRuntime {
public:
    /// `registers` go to p0, p1 … before the program compiles; throws when it is refused.
    QuillRuntime(const std::string& text, int rate, std::initializer_list<float> registers = {})
        : vm(std::make_unique<quillvm_data>()) {
        sp_create(&sp);
        sp->sampleRate = rate;
        quillvm_init(vm.get());
        quillvm_register(vm.get());
        vm->sp = sp;
        std::size_t r = 0;
        for (const float value : registers) vm->p[r++] = value;
        if (quillvm_parse_string(vm.get(), text.c_str()) != QUILL_OK) throw std::runtime_error("refused: " + text);
        quillvm_compute(vm.get(), QUILL_INIT);
    }
    ~QuillRuntime() {
        quillvm_clean(vm.get());
        sp_destroy(&sp);
    }
    QuillRuntime(const QuillRuntime&) = delete;
    QuillRuntime& operator=(const QuillRuntime&) = delete;

    std::unique_ptr<quillvm_data> vm;
    sp_data* sp = nullptr;
};

} // namespace kxbench
