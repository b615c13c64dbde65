// SPDX-License-Identifier: MIT
// How many threads a command works with: the number asked for, else
// VAZEZA_THREADS, else the usable cores, never more than 16; anything in
// VAZEZA_THREADS that is not a whole number above 0 counts as unset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "pipeline/pipeline.h"

namespace vz {
namespace {

// Sets VAZEZA_THREADS (or unsets it) for one test, and puts back what the
// test process had.
class ThreadsVariable {
 public:
  explicit ThreadsVariable(const char* value) {
    if (const char* old = std::getenv(kName)) old_ = old;
    if (value != nullptr) {
      setenv(kName, value, 1);
    } else {
      unsetenv(kName);
    }
  }
  ~ThreadsVariable() {
    if (old_) {
      setenv(kName, old_->c_str(), 1);
    } else {
      unsetenv(kName);
    }
  }
  ThreadsVariable(const ThreadsVariable&) = delete;
  ThreadsVariable& operator=(const ThreadsVariable&) = delete;

 private:
  static constexpr const char* kName = "VAZEZA_THREADS";
  std::optional<std::string> old_;
};

TEST(WorkThreads, TheVariableSetsTheNumberUpToSixteen) {
  const int cores = std::min(UsableCores(), 16);
  const struct {
    const char* value;
    int want;
  } cases[] = {
      {"1", 1},
      {"7", 7},
      {"16", 16},
      {"17", 16},
      {"999999", 16},
      {"2147483648", 16},
      {"99999999999999999999", 16},
      {"0", cores},
      {"-3", cores},
      {"4x", cores},
      {"", cores},
      {nullptr, cores},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    const ThreadsVariable set(c.value);
    EXPECT_EQ(WorkThreads(0), c.want);
  }
}

TEST(WorkThreads, ANumberAskedForWinsOverTheVariable) {
  const ThreadsVariable set("999999");
  EXPECT_EQ(WorkThreads(3), 3);
}

}  // namespace
}  // namespace vz
