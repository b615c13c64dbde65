// SPDX-License-Identifier: MIT
// Test support for the unit tests, on GoogleTest: the scripted console host
// with a test's failures wired to it, the rig, scratch directories that
// report what they cannot make, deep trees, disk fillers and whole screens
// compared with readable golden files. The parts without GoogleTest, which
// the fuzz targets and the benchmark drivers use too, are included here:
// files.h, process.h, models.h, screen.h, rig.h and utf16.h.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/console/console.h"
#include "tests/support/files.h"
#include "tests/support/models.h"
#include "tests/support/process.h"
#include "tests/support/rig.h"
#include "tests/support/screen.h"
#include "tests/support/utf16.h"
#include "tools/host/scripted_host.h"

namespace vz::test {

// The scripted host (tools/host) as the tests use it: a script that runs
// out of keys, or a '<' that opens no known token, is a test failure.
class ScriptedHost : public vz::ScriptedHost {
 public:
  explicit ScriptedHost(std::string_view script = "");
};

// Parses a key script into keys, failing the test on an unknown token.
std::vector<Key> ParseKeys(std::string_view script);

// A scratch directory (files.h) whose failures are the test's: one that
// cannot be made, a file that cannot be written.
class TempDir : public ScratchDir {
 public:
  TempDir();
  // Writes `bytes` into `name` (relative to the directory, parents made);
  // returns the full path.
  std::string Write(const std::string& name, std::string_view bytes) const;
};

// A directory tree deeper than the longest path the host takes at once
// (PATH_MAX): `levels` directories of 200-character names, made one level
// at a time with mkdirat under a fresh scratch directory, and removed again
// (through descriptors) when the object goes.
class DeepTree {
 public:
  explicit DeepTree(int levels = 23);
  ~DeepTree();
  DeepTree(const DeepTree&) = delete;
  DeepTree& operator=(const DeepTree&) = delete;
  // The scratch directory the tree stands in (a short path).
  const std::string& Top() const { return top_.Path(); }
  // The directory names from the top down.
  const std::vector<std::string>& Names() const { return names_; }
  // The absolute path of the directory `depth` levels below the top
  // (Names().size() for the deepest), canonical.
  std::string PathAt(size_t depth) const;
  std::string Bottom() const { return PathAt(names_.size()); }
  // A descriptor of the deepest directory.
  int BottomFd() const { return bottom_; }
  // Writes, reads and asks for `name` (in a directory below the deepest
  // one, made on the way) through the deepest directory's descriptor.
  void Write(const std::string& name, std::string_view bytes) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;

 private:
  TempDir top_;
  std::string top_real_;
  std::vector<std::string> names_;
  int bottom_ = -1;
};

// The rig (rig.h) on the tests' scripted host.
using Rig = BasicRig<ScriptedHost>;

// Compares DumpScreen(con) with tests/golden/<name>.txt; when the
// environment has VAZEZA_UPDATE_GOLDEN=1 the file is (re)written instead.
::testing::AssertionResult MatchesGolden(const Console& con, const std::string& name);

// Fills the file system at `dir` to its last block with a file "filler".
void FillUp(const std::string& dir);

}  // namespace vz::test
