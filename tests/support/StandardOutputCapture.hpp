#pragma once
// File descriptor 1 on a temporary file while it lives, C stdio flushed on the way in and out: what
// a test's code writes to standard output, taken back as text.

#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace kxtest {

class StandardOutputCapture {
public:
    StandardOutputCapture() {
        std::fflush(stdout);
        file_ = std::tmpfile();
        saved_ = ::dup(STDOUT_FILENO);
        if (file_ == nullptr || saved_ < 0 || ::dup2(::fileno(file_), STDOUT_FILENO) < 0)
            throw std::runtime_error("standard output could not be redirected");
    }
    ~StandardOutputCapture() {
        restore();
        if (file_) std::fclose(file_);
    }
    StandardOutputCapture(const StandardOutputCapture&) = delete;
    StandardOutputCapture& operator=(const StandardOutputCapture&) = delete;

    /// Gives file descriptor 1 back and returns what was written to it meanwhile.
    std::string take() {
        restore();
        std::string text;
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(::fileno(file_), buffer, sizeof buffer, at);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
            at += n;
        }
        return text;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

} // namespace kxtest
