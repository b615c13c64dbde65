// placeholder until the search command lands; replaced wholesale.
#include "search/search.h"
namespace vz {
MatchOutcome MatchLine(State&) { return MatchOutcome::Skip; }
}  // namespace vz
