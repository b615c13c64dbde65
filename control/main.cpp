// vazeza: find lines in text files and page through them.
//
// Opens the terminal, builds the console on it, the file system and the
// state record, and runs the program. A signal or a lost terminal ends the
// run from inside the terminal; the end handler set here deletes the work
// files first. Command-line arguments are ignored.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "control/control.h"
#include "platform/files.h"
#include "platform/terminal.h"
#include "results/results.h"

namespace {

// The directory the running executable lives in ("" when it cannot be told).
std::string ExecutableDir() {
  std::string path(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return "";
  path.resize(static_cast<size_t>(n));
  return vz::ParentDir(path);
}

}  // namespace

int main() {
  std::string why;
  std::unique_ptr<vz::Terminal> term = vz::Terminal::Open(why);
  if (!term) {
    std::fprintf(stderr, "vazeza: %s\n", why.c_str());
    return 1;
  }

  vz::Console con(term->Cols(), term->Rows(), term->Colour(), term.get());
  vz::FileSystem fs;
  vz::State s(con, fs);
  s.Start.ExeDir = ExecutableDir();
  s.Start.DataDir = VAZEZA_DATADIR;
  term->SetEndHandler([&s] {
    vz::CloseWorkFile(s);
    vz::DeleteWorkFiles(s);
  });

  std::string err;
  const int status = vz::RunProgram(s, err);
  term->Restore();
  if (!err.empty()) {
    std::fputs((err + "\n").c_str(), stdout);
    std::fflush(stdout);
  }
  return status;
}
