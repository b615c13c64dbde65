// placeholder until the search command lands; replaced wholesale.
#include "search/search.h"
namespace vz {
void ScanFiles(State& s) { s.ScanFailed = true; }
}  // namespace vz
