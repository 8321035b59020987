#pragma once
// The convolution kernel: every channel through its own partitioned FFT convolver (sp_conv) over
// one impulse response, the result scaled by 0.05; stopped, or without a convolver, the input
// passes unscaled. The output lags the input by one partition.
//
// The impulse response is set up once (setUpTable, which takes the buffer) and stays until the
// kernel is destroyed or a new one replaces it. initConvolutionEngine builds the convolvers from
// it; deinit drops them and the next init builds them again from the response and partition
// length they were built from (kept until an engine is built from others). A convolver set built
// while the render thread runs is handed over lock-free at the start of the next render call;
// the set it replaces is freed by the control thread's next setUpTable, initConvolutionEngine,
// deinit or the destructor (the render thread never frees). The render thread never reads the
// table.

#include <atomic>
#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWDSPBase.hpp"

class TWConvolutionDSP final : public TWModuleDSPBase {
public:
    static constexpr std::int32_t defaultPartitionLength = 2048;

    TWConvolutionDSP();
    ~TWConvolutionDSP() override;

    /// Makes a new context; when the convolvers were built before (and dropped by deinit), they
    /// are built again from the response and partition length they were built from.
    void init(int channels, double rate) override;
    /// Drops the convolvers; the table stays.
    void deinit() override;
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;
    /// Starts only while convolvers are built (or to be built at the next init).
    void start() override;

    /// Samples per partition for the next initConvolutionEngine.
    void setPartitionLength(std::int32_t length) override;
    /// Takes `size` samples allocated with std::malloc and frees them when they are replaced or
    /// the kernel goes (a null buffer or size 0 is freed and refused). Convolvers already built
    /// keep the response they were built from until the next initConvolutionEngine.
    void setUpTable(float* table, std::uint32_t size) override;
    /// Builds one convolver per channel from the table and the partition length. Without a table,
    /// or with a partition length that is not a power of two from 4 to 65536, nothing is built
    /// and the convolvers in use (if any) stay.
    void initConvolutionEngine() override;

    /// Whether convolvers have been built (and are rebuilt by every init).
    bool engineBuilt() const { return engineWanted_; }
    std::int32_t partitionLength() const { return partitionLength_; }
    /// The table's samples (null before setUpTable) and their count.
    const float* table() const;
    std::uint32_t tableSize() const;

    /// A partition length the convolver accepts.
    static bool isValidPartitionLength(std::int64_t length);

private:
    struct Table;
    struct Engine;

    Engine* buildEngine(Table* table, std::int32_t length) const;
    void publish(Engine* engine);
    void collectRetired();
    void dropEngines();
    void adoptPending() noexcept;

    std::shared_ptr<Table> table_;
    std::int32_t partitionLength_ = defaultPartitionLength;
    bool engineWanted_ = false;
    std::shared_ptr<Table> engineTable_; // the last engine's response and partition length
    std::int32_t enginePartitionLength_ = defaultPartitionLength;
    Engine* current_ = nullptr; // read by the render thread; control side only while it is idle
    std::atomic<Engine*> pending_{nullptr};
    std::atomic<Engine*> retired_{nullptr};
};

TWDSPBase* createConvolutionDSP(int channelCount, double sampleRate);
