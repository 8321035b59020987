#pragma once
// Shared by the generator, envelope, trigger and control module tests: a context at a chosen
// rate, modules owned for a test's length, offline rendering of one-sample computes, and
// standard input fed from a pipe.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <vector>

#include "ModuleContext.hpp"
#include "Tonewright/Native/DSP/sp_base.h"

namespace kxtest {

using moduletest::kModuleRate;
using moduletest::SpContext;

/// A module record made by its create function and freed by its destroy function.
template <class T>
class Owned {
public:
    Owned(int (*create)(T**), int (*destroy)(T**)) : destroy_(destroy) { create(&p_); }
    ~Owned() { destroy_(&p_); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    operator T*() const { return p_; }

private:
    T* p_ = nullptr;
    int (*destroy_)(T**);
};

#define KX_OWNED(name) kxtest::Owned<sp_##name>(sp_##name##_create, sp_##name##_destroy)

/// `frames` outputs of a one-sample step; the step receives the frame index.
inline std::vector<float> renderFrames(std::size_t frames, const std::function<float(std::size_t)>& step) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) out[i] = step(i);
    return out;
}

/// Indices of the nonzero samples.
inline std::vector<std::size_t> nonzeroFrames(const std::vector<float>& samples) {
    std::vector<std::size_t> frames;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != 0.0f) frames.push_back(i);
    return frames;
}

/// Replaces standard input with the read end of a pipe while it lives.
class PipedStdin {
public:
    PipedStdin() {
        EXPECT_EQ(pipe(fds_), 0);
        saved_ = dup(STDIN_FILENO);
        dup2(fds_[0], STDIN_FILENO);
    }
    ~PipedStdin() {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
        close(fds_[0]);
        if (fds_[1] >= 0) close(fds_[1]);
    }
    PipedStdin(const PipedStdin&) = delete;
    PipedStdin& operator=(const PipedStdin&) = delete;
    void write(const void* bytes, std::size_t n) { ASSERT_EQ(::write(fds_[1], bytes, n), static_cast<ssize_t>(n)); }
    void closeWriter() {
        close(fds_[1]);
        fds_[1] = -1;
    }

private:
    int fds_[2] = {-1, -1};
    int saved_ = -1;
};

} // namespace kxtest
