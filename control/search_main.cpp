// SPDX-License-Identifier: MIT
// The search from the command line as the executable runs it.
//
// Standard input, output and error are made sure to be open first (on
// /dev/null where one is closed; standard output read-only there, so that
// writing the result to it fails as a write), so that no file the run opens
// takes their place. Once the work file is gone, a closed output pipe ends
// the process by SIGPIPE, as it ends grep in a pipe: quietly, with the
// shell's usual status.
#include "control/search_main.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "platform/files/files.h"
#include "platform/terminal/terminal.h"

namespace {

void KeepStandardDescriptorsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) continue;
    const int null = open("/dev/null", fd == STDOUT_FILENO ? O_RDONLY : O_RDWR);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

[[noreturn]] void EndByBrokenPipe() {
  std::fflush(stderr);
  signal(SIGPIPE, SIG_DFL);
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
  raise(SIGPIPE);
  _exit(128 + SIGPIPE);
}

vz::SearchEnd Run(const vz::CommandLine& line, const std::string& exe_dir) {
  vz::QuietHost host;
  vz::Console con(80, 25, true, &host);
  vz::FileSystem fs;
  vz::State s(con, fs);
  s.Start.ExeDir = exe_dir;
  s.Start.DataDir = VAZEZA_DATADIR;
  return vz::RunSearchCommand(s, line);
}

}  // namespace

int vz::SearchWithoutScreen(const CommandLine& line, const std::string& exe_dir) {
  KeepStandardDescriptorsOpen();
  // The host is gone here: the signal actions are as they were.
  const vz::SearchEnd end = Run(line, exe_dir);
  if (!end.Notice.empty()) std::fprintf(stderr, "vazeza: %s\n", end.Notice.c_str());
  if (end.OutputClosed) EndByBrokenPipe();
  if (!end.Message.empty()) std::fprintf(stderr, "vazeza: %s\n", end.Message.c_str());
  return end.Status;
}
