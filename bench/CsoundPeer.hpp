#pragma once
// Csound as a black-box peer: one instrument rendered offline through its API, a block of
// `blockSize` frames per call, at the same sample rate and block size as our side.

#include <csound/csound.h>

#include <stdexcept>
#include <string>

namespace kxbench {

class CsoundPeer {
public:
    /// body: the lines of instr 1; it must end with "out <signal>" ("outs <left>, <right>" with
    /// two channels, whose input and output buffers are interleaved). globals: orchestra lines
    /// before instr 1 (tables the host fills before the first block). Runs silent (no audio
    /// device, no messages).
    CsoundPeer(const std::string& body, int sampleRate, int blockSize, int channels = 1,
               const std::string& globals = "")
        : cs_(csoundCreate(nullptr)) {
        csoundSetMessageLevel(cs_, 0);
        csoundSetMessageStringCallback(cs_, [](CSOUND*, int, const char*) {});
        csoundSetOption(cs_, "-n");
        csoundSetOption(cs_, "-d");
        const std::string orchestra = "sr=" + std::to_string(sampleRate) + "\nksmps=" + std::to_string(blockSize) +
                                      "\nnchnls=" + std::to_string(channels) +
                                      "\n0dbfs=1\n" + globals + "\ninstr 1\n" + body + "\nendin\n";
        if (csoundCompileOrc(cs_, orchestra.c_str()) != 0) throw std::runtime_error("csound: orchestra refused");
        csoundReadScore(cs_, "i1 0 1000000\n");
        if (csoundStart(cs_) != 0) throw std::runtime_error("csound: start failed");
    }
    ~CsoundPeer() { csoundDestroy(cs_); }
    CsoundPeer(const CsoundPeer&) = delete;
    CsoundPeer& operator=(const CsoundPeer&) = delete;

    /// Renders one block; false when the score ended.
    bool renderBlock() { return csoundPerformKsmps(cs_) == 0; }
    const MYFLT* output() const { return csoundGetSpout(cs_); }
    /// The block (blockSize frames) that the instrument's `in` reads at the next renderBlock.
    MYFLT* input() { return csoundGetSpin(cs_); }
    /// The entries of function table `number` (made in `globals`), or nullptr; *length its size.
    MYFLT* table(int number, int* length) {
        MYFLT* data = nullptr;
        *length = csoundGetTable(cs_, &data, number);
        return *length > 0 ? data : nullptr;
    }

private:
    CSOUND* cs_;
};

} // namespace kxbench
