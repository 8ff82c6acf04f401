#pragma once

// The exported rectangle is the engine's own value type.
#include <vortal/sRect.h>
