// placeholder until the results land; replaced wholesale.
#include "results/results.h"
namespace vz {
void LoadResults(State&) {}
void SaveResults(State&) {}
}  // namespace vz
