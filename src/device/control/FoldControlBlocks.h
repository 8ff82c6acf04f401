#pragma once

namespace vortal {

class Transform;

/// Before a scan, moves work of the software stages into the device: each hardware stage's control
/// block (`TransformHW::getDeviceControl`, which also programs the device) is offered to the software
/// stages in chain order (`Transform::offerToHardware`), hardware stage by hardware stage.
///
/// `firstHardwareStage` starts the run of hardware stages whose blocks are offered (the geometry stage of
/// the scanner's side chain); `firstSoftwareStage` starts the run of software stages that follow the
/// source. By the answer of the stage offered a block:
/// - 1 (`kFoldBlockStops`): the block goes no further; the next hardware stage's block is offered,
///   starting again at the first software stage;
/// - 2 (`kFoldPassOn`): the block goes on to the next software stage; after the last one, the next
///   hardware stage's block is offered from the first software stage;
/// - 3 (`kFoldStop`): offering stops; the blocks of the remaining hardware stages are only programmed.
/// A hardware stage without a block, and every block when there is no software stage, is offered to
/// nobody. Any other answer counts as 1, so that the walk always ends. Every hardware stage of the run
/// is asked for its block exactly once.
void foldControlBlocks(Transform* firstHardwareStage, Transform* firstSoftwareStage);

} // namespace vortal
