#include "device/control/TscanControl.h"

namespace vortal {

// Out of line so that the run-time type information of the blocks has one home.
TscanControl::~TscanControl() = default;

} // namespace vortal
