#pragma once

#include "pipeline/frame/TransformSW.h"

#include <memory>

namespace vortal {

/// Decouples the chunk size of a job from the pull size of the stages above it: pulls blocks of about
/// 256 KiB (at least two lines) from upstream and hands them out line by line in the sizes asked for.
/// A request larger than the block, made while the block is empty, drops the block and passes every
/// later request straight through. The general counter holds the lines pulled since `init`.
class TinpBuf : public TransformSW
{
public:
    /// Bytes a block aims at.
    static constexpr int64_t kBlockBytes = 262144;
    /// Fewest lines a block holds.
    static constexpr int32_t kMinBlockLines = 2;

    explicit TinpBuf(CollaboratorHub* hub);

    Status getImage(int32_t* lines, TlineBuffer* buffer) override;
    /// Lines the block holds; 0 once the stage passes requests through.
    int32_t blockLines() const { return m_block ? m_block->lines() : 0; }
    int64_t linesPulled() const { return m_counter; }

protected:
    Status postInit() override;
    Status postterm() override;

private:
    Status refill();

    int32_t m_readPosition = 0;
    int32_t m_linesLeft = 0;
    std::unique_ptr<TlineBuffer> m_block;
};

} // namespace vortal
