#pragma once

#include "pipeline/pipes/ChainRow.h"

namespace vortal {

class cScannerPipe;

// The parameter steps of the builders' rows: what a build sets on its stages after configuring them.
// Each reads the image's values through the pipe and sets them on the pipe's stages; a stage the pipe
// does not have as its real class (a test's stand-in) is left alone.

/// Preview of slides and negatives: the output's scan flags (S3L, infrared dust and scratch, deep pixel)
/// and fresh geometry, the source's mirror, the render window as target, box reduction on.
void previewWithMirror(cScannerPipe& pipe, const BuildArgs& args);
/// Preview of prints: as above without the infrared flag and without a mirror stage.
void previewPrint(cScannerPipe& pipe, const BuildArgs& args);
/// Preview of documents: fresh geometry on the output, the render window as target, box reduction on.
void previewDocument(cScannerPipe& pipe, const BuildArgs& args);
/// Final scan of slides and negatives: the output's S3L and infrared flags; its geometry stays.
void finalScanPhoto(cScannerPipe& pipe, const BuildArgs& args);
/// Final scan of prints: the output's S3L flag and fresh geometry.
void finalScanPrint(cScannerPipe& pipe, const BuildArgs& args);
/// Final scan of documents: fresh geometry on the output.
void finalScanDocument(cScannerPipe& pipe, const BuildArgs& args);
/// Save: the resolution (saturated to 16 bits), the size, enlargement allowed.
void saveTarget(cScannerPipe& pipe, const BuildArgs& args);
/// Render: the target rectangle (a null target sets none).
void renderTarget(cScannerPipe& pipe, const BuildArgs& args);
/// Analysis: the image's one-shot automatic exposure and colour requests go to the photo stage and are
/// consumed.
void oneShotRequests(cScannerPipe& pipe, const BuildArgs& args);
/// Documents: 2.2 gamma for the bi-level image types 0 and 1, the configured gamma for the others.
void documentGamma(cScannerPipe& pipe, const BuildArgs& args);
void documentGammaTarget(cScannerPipe& pipe, const BuildArgs& args);
/// Documents, second render: 2.2 for the bi-level types, 1.8 for every other type; the target.
void documentGamma2Target(cScannerPipe& pipe, const BuildArgs& args);

/// The common chains of every image pipe.
void sourceScale(cScannerPipe& pipe, const BuildArgs& args);
void geometry(cScannerPipe& pipe, const BuildArgs& args);
void convertInPlace(cScannerPipe& pipe, const BuildArgs& args);
void standardFormat(cScannerPipe& pipe, const BuildArgs& args);
void pageAnalysisScale(cScannerPipe& pipe, const BuildArgs& args);

} // namespace vortal
