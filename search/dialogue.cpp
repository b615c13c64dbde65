// placeholder until the search command lands; replaced wholesale.
#include "search/search.h"
namespace vz {
void AskSearchSpec(State&) {}
void ParseTarget(State&) {}
}  // namespace vz
