#include "device/control/TcompressionControl.h"

#include "stages/colour/tables/Ttonemap.h"

namespace vortal {

TcompressionControl::TcompressionControl() : m_curve(std::make_unique<Ttonemap>(kCurveSize, Ttonemap::kPlain))
{}

TcompressionControl::~TcompressionControl() = default;

} // namespace vortal
