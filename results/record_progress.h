// SPDX-License-Identifier: MIT
// Row 6's count of the records L and W have copied, shared by the copy on
// one thread and the copies in pieces (load_save.cpp). Private to results/.
#pragma once

#include "state/state.h"

namespace vz {

// When a frame is due: draws the count reached (once there is one) and
// presents the screen, so the terminal gets its turn during a long copy.
void OfferCountFrame(State& s);

}  // namespace vz
