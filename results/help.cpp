// placeholder until the results land; replaced wholesale.
#include "results/results.h"
namespace vz {
void ShowHelp(State&) {}
}  // namespace vz
