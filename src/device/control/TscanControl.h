#pragma once

namespace vortal {

/// Base of the device control blocks: parameter blocks into which software stages fold work that the
/// scanner can do itself (a tone curve, a colour matrix, the image type, the scan window, a bi-level
/// threshold). Each hardware stage owns one block and hands it out before a scan; a software stage
/// recognises the kind it can fold into by a run-time type test and treats every other kind as foreign.
///
/// The block carries no data of its own; the kinds derive from it directly.
class TscanControl
{
public:
    TscanControl() = default;
    virtual ~TscanControl();

    TscanControl(const TscanControl&) = default;
    TscanControl& operator=(const TscanControl&) = default;
};

/// What a software stage answers when a block is offered to it (`Transform::offerToHardware`), as the
/// folding walk reads it.
enum FoldAnswer : int
{
    /// The block goes no further down the chain (wrong kind while the stage still works in software, or
    /// the stage cannot be moved behind the device's work): the walk offers the next block, starting
    /// again at the first software stage.
    kFoldBlockStops = 1,
    /// The stage folded what it could, or had nothing to fold: the block goes on to the next stage.
    kFoldPassOn = 2,
    /// The stage keeps its work in software, so no later stage may fold: the walk stops, and the blocks
    /// not yet offered are only programmed.
    kFoldStop = 3,
};

} // namespace vortal
