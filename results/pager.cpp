// placeholder until the results land; replaced wholesale.
#include "results/results.h"
namespace vz {
void ShowPage(State&) {}
void PageBack(State&) {}
}  // namespace vz
