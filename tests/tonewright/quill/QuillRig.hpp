#pragma once
// A runtime of the stack language with its messages captured, over a module-library context.

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "Tonewright/Native/Quill/quill.h"
#include "tests/support/RenderGuard.hpp"

namespace quilltest {

/// A pipe list written back as program text.
inline std::string writeCode(quillvm_data* vm, quillvm_pipe_list* list) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    plumbing_write_code(vm, list, out);
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

/// A fresh folder under the temporary folder, removed with the object.
class QuillTempDir {
public:
    QuillTempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kx-quill-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
        root_ = pattern;
    }
    ~QuillTempDir() {
        std::error_code error;
        std::filesystem::remove_all(root_, error);
    }
    QuillTempDir(const QuillTempDir&) = delete;
    QuillTempDir& operator=(const QuillTempDir&) = delete;
    /// Writes a file of that name and content; returns its path.
    std::string write(const std::string& name, const std::string& content) const {
        const std::filesystem::path path = root_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    std::string path(const std::string& name) const { return (root_ / name).string(); }

private:
    std::filesystem::path root_;
};

class QuillRig {
public:
    // The runtime's memory is left as the allocator gives it (not zeroed), so that a field init
    // leaves unset shows under memcheck.
    explicit QuillRig(int rate = 44100) : vm_(std::make_unique_for_overwrite<quillvm_data>()) {
        sp_create(&sp_);
        sp_->sampleRate = rate;
        // Room for every message of a test, so capturing never allocates on a render thread.
        err_.reserve(1 << 16);
        log_.reserve(1 << 16);
        both_.reserve(1 << 17);
        quillvm_init(vm_.get());
        quillvm_register(vm_.get());
        vm_->sp = sp_;
        quillvm_set_log(vm_.get(), &QuillRig::capture, this);
    }
    ~QuillRig() {
        quillvm_clean(vm_.get());
        sp_destroy(&sp_);
    }
    QuillRig(const QuillRig&) = delete;
    QuillRig& operator=(const QuillRig&) = delete;

    quillvm_data* vm() const { return vm_.get(); }
    sp_data* sp() const { return sp_; }
    quill_value_stack* stack() const { return &vm_->quill.stack; }

    int parse(const char* text) { return quillvm_parse_string(vm_.get(), text); }
    void init() { quillvm_compute(vm_.get(), QUILL_INIT); }
    /// Parse and init; true when the parse succeeded.
    bool load(const char* text) {
        const bool ok = parse(text) == QUILL_OK;
        init();
        return ok;
    }
    /// One sample as a host takes it: a compute pass, then one pop.
    float sample() {
        quillvm_compute(vm_.get(), QUILL_COMPUTE);
        return quill_stack_pop_float(stack());
    }
    /// n samples, rendered as on a render thread.
    std::vector<float> render(int n) {
        std::vector<float> out(static_cast<size_t>(n));
        kxtest::RenderThread scope;
        for (float& x : out) x = sample();
        return out;
    }
    /// The numbers on the stack, deepest first (strings as NaN).
    std::vector<float> stackNumbers() const {
        std::vector<float> values;
        for (int i = 0; i < stack()->pos; ++i) {
            const quill_stack_val& v = stack()->stack[i];
            values.push_back(v.type == QUILL_FLOAT ? v.fval : __builtin_nanf(""));
        }
        return values;
    }
    /// What went to standard error, to the log, and both in order ("E:" and "L:" before each).
    const std::string& err() const { return err_; }
    const std::string& log() const { return log_; }
    const std::string& both() const { return both_; }
    void clearMessages() {
        err_.clear();
        log_.clear();
        both_.clear();
    }

private:
    static void capture(void* ud, int stream, const char* text) {
        auto* rig = static_cast<QuillRig*>(ud);
        (stream == QUILL_STDERR ? rig->err_ : rig->log_).append(text);
        rig->both_.append(stream == QUILL_STDERR ? "E:" : "L:").append(text);
    }

    std::unique_ptr<quillvm_data> vm_;
    sp_data* sp_ = nullptr;
    std::string err_;
    std::string log_;
    std::string both_;
};

} // namespace quilltest
