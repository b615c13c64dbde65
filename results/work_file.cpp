// placeholder until the results land; replaced wholesale.
#include "results/results.h"
namespace vz {
int CreateWorkFile(State&) { return DosAccessDenied; }
int AppendRecord(State&, std::string_view) { return DosAccessDenied; }
int CloseWorkFile(State&) { return DosOk; }
int OpenWorkFileForReading(State&) { return DosFileNotFound; }
int ReadRecord(State&) { return DosFileNotFound; }
void DeleteWorkFiles(State&) {}
bool IsWorkFile(State&, std::string_view) { return false; }
}  // namespace vz
