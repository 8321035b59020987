#pragma once
// The declarations that module kernels over one private Data record share.

#include <cstdint>
#include <memory>

/// Inside a kernel's class body: the constructor and destructor, setParameter, getParameter,
/// init, deinit and process (public), and the private Data record. Declarations after it are
/// private unless an access specifier precedes them.
#define TW_MODULE_KERNEL_MEMBERS(Kernel)                                         \
public:                                                                          \
    Kernel();                                                                    \
    ~Kernel() override;                                                          \
    void setParameter(std::uint64_t address, float value, bool immediate) override; \
    float getParameter(std::uint64_t address) override;                          \
    void init(int channelCount, double sampleRate) override;                     \
    void deinit() override;                                                      \
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override; \
                                                                                 \
private:                                                                         \
    struct Data;                                                                 \
    std::unique_ptr<Data> data;
