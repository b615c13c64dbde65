// SPDX-License-Identifier: MIT
// vazeza: find lines in text files and page through them.
//
// Answers the host's command-line conventions first (--help, -h, --version;
// "--" ends the options, and any other argument, also one after "--", is
// refused), none of which needs a terminal; --search and --target run the
// search without the screen (search_main.cpp). With no argument (or "--"
// alone) it opens the terminal, builds the console on it, the file system
// and the state record, and runs the program, then restores the terminal
// and exits with the program's status. A signal or a lost terminal ends the
// run like E does, through the command loop (which deletes the work files
// and returns 128 + the signal's number), never from inside the terminal.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "control/control.h"
#include "control/search_main.h"
#include "platform/files/files.h"
#include "platform/terminal/terminal.h"

namespace {

// The directory the running executable lives in ("" when it cannot be told).
std::string ExecutableDir() {
  std::string path(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return "";
  path.resize(static_cast<size_t>(n));
  return vz::ParentDir(path);
}

// The usage printed by --help. The help file's place is the one compiled in,
// so an installed copy names where it really looks.
void PrintUsage() {
  std::printf(
      "Usage: vazeza [--help | -h | --version] [--]\n"
      "       vazeza --search DIR/MASK --target TERM [--restrict] [--output FILE]\n"
      "\n"
      "Vazeza finds the lines of the text files of one directory that hold a\n"
      "term, or two joined by & (both) or | (either), ignoring letter case, and\n"
      "pages through them full screen in this terminal. Everything else is typed\n"
      "into its dialogues.\n"
      "\n"
      "Options: --help or -h prints this, --version the version; -- ends the\n"
      "  options, and no argument may follow it.\n"
      "\n"
      "Search without the screen: S answered by --search and --target (and\n"
      "  --restrict: the first 14 characters of each line only), its result written\n"
      "  as W writes it to FILE (from the start directory, replaced once whole) or\n"
      "  to standard output (no --output, or -); no terminal, standard input unread.\n"
      "  Status 0 a line held the target (headers are none), 1 none did, 2 an error\n"
      "  (its message on standard error), 128 + N signal N; a closed pipe: SIGPIPE.\n"
      "\n"
      "Keys (either case):\n"
      "  S  specify a search and scan       W  write the result to a text file\n"
      "  F  forward a page (also PgDn)      L  load a text file to page through\n"
      "  B  back a page (also PgUp)         H  show the help file\n"
      "  E  end\n"
      "\n"
      "Help: VAZEZA.HLP in the directory vazeza starts in, else the copy that\n"
      "  ships with it (beside the executable, in ../share/vazeza, or in\n"
      "  %s).\n"
      "Work file: R_#EV$2.W$K (mode 0600) in the current directory; where that\n"
      "  is read-only or full, or a file of that name is there already, in a\n"
      "  private vazeza-XXXXXX directory under $TMPDIR (or /tmp). Deleted at exit.\n"
      "\n"
      "Exit status: 0 ended with E; 1 not a terminal, TERM unknown, too small a stack\n"
      "  limit or output failed; 2 unknown argument; 3, 5, ... the start directory\n"
      "  could not be restored (the DOS error code); 128 + N ended by signal N\n"
      "  (129 SIGHUP, 130 SIGINT, 131 SIGQUIT, 143 SIGTERM).\n"
      "\n"
      "See vazeza(1).\n",
      VAZEZA_DATADIR);
}

// The least stack the program runs with: the terminal's set-up (its
// terminfo reader) alone takes about 110 KiB, and a whole session, scans,
// loads and saves on worker threads included, never more than 132 KiB
// (measured); twice that leaves room for a large environment, which the
// limit counts too.
constexpr rlim_t kLeastStack = 256 * 1024;

// The stack limit in KiB when it is below the least the program runs with;
// 0 when it is enough (or there is none).
rlim_t StackShortfall() {
  rlimit lim{};
  if (getrlimit(RLIMIT_STACK, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 0;
  return lim.rlim_cur < kLeastStack ? std::max<rlim_t>(lim.rlim_cur / 1024, 1) : 0;
}

// Says on standard error that the stack limit of `kib` is too small. With
// one write of a line made here: the standard error stream would format it
// through a buffer of its own on the stack, more than so small a stack holds.
void SayStackTooSmall(rlim_t kib) {
  std::array<char, 160> line{};
  char* at = line.data();
  char* const end = line.data() + line.size();
  const auto put = [&](std::string_view text) {
    const size_t n = std::min(text.size(), static_cast<size_t>(end - at));
    std::memcpy(at, text.data(), n);
    at += n;
  };
  const auto put_number = [&](rlim_t n) { at = std::to_chars(at, end, n).ptr; };
  put("vazeza: the stack size limit of ");
  put_number(kib);
  put(" KiB is too small, at least ");
  put_number(kLeastStack / 1024);
  put(" KiB is needed (ulimit -s)\n");
  if (write(STDERR_FILENO, line.data(), static_cast<size_t>(at - line.data())) < 0) {
    // Nothing more can be said.
  }
}

// Output for --help or --version that cannot be written (a closed or full
// standard output) is an error, not a silent success.
int FlushedStatus() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "vazeza: cannot write to standard output\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const vz::CommandLine line = vz::ParseCommandLine(args);
  switch (line.What) {
    case vz::CommandLine::Ask::Refused:
      std::fprintf(stderr, "vazeza: %s\n", line.Refusal.c_str());
      return 2;
    case vz::CommandLine::Ask::Version:
      std::printf("vazeza %s\n", VAZEZA_VERSION);
      return FlushedStatus();
    case vz::CommandLine::Ask::Help:
      PrintUsage();
      return FlushedStatus();
    case vz::CommandLine::Ask::Search:
    case vz::CommandLine::Ask::FullScreen:
      break;
  }
  const bool search = line.What == vz::CommandLine::Ask::Search;

  // A stack too small for the terminal's set-up would end the program by a
  // signal before its first screen.
  if (const rlim_t have = StackShortfall(); have != 0) {
    SayStackTooSmall(have);
    return search ? 2 : 1;
  }
  if (search) return vz::SearchWithoutScreen(line, ExecutableDir());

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

  std::string err;
  const int status = vz::RunProgram(s, err);
  term->Restore();
  if (!err.empty()) {
    std::fputs((err + "\n").c_str(), stdout);
    std::fflush(stdout);
  }
  return status;
}
