#include <vortal/CVortalExpressEvents.h>

namespace vortal {

// Out of line so that the class's vtable and type information live in the library, once.
CVortalExpressEvents::~CVortalExpressEvents() = default;

} // namespace vortal
