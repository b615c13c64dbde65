// SPDX-License-Identifier: MIT
// The count of descriptors this process may still open, checked against
// opening descriptors until the host refuses one.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/files/files.h"
#include "tests/support/support.h"

namespace vz {
namespace {

// Opens descriptors until the host refuses one; how many it took.
int OpenAll(std::vector<int>& fds) {
  for (;;) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      EXPECT_EQ(errno, EMFILE);
      return static_cast<int>(fds.size());
    }
    fds.push_back(fd);
  }
}

TEST(FreeDescriptors, AreAsManyAsCanStillBeOpened) {
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_cur == RLIM_INFINITY) GTEST_SKIP() << "no limit on open files";
  const int before = FreeDescriptors();
  ASSERT_GT(before, 3);
  std::vector<int> fds;
  for (int i = 0; i < 3; ++i) fds.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(FreeDescriptors(), before - 3);
  for (int fd : fds) close(fd);
  fds.clear();
  EXPECT_EQ(FreeDescriptors(), before);

  // Under a small limit the count is exactly what the host lets be opened,
  // down to none (descriptors open above the limit take no number below it).
  const rlim_t open_now = lim.rlim_cur - static_cast<rlim_t>(before);
  for (const rlim_t spare : {rlim_t{5}, rlim_t{1}}) {
    test::ScopedLimit limit(RLIMIT_NOFILE, open_now + spare);
    ASSERT_TRUE(limit.Ok());
    const int free_now = FreeDescriptors();
    EXPECT_GE(free_now, static_cast<int>(spare));
    EXPECT_EQ(OpenAll(fds), free_now);
    EXPECT_EQ(FreeDescriptors(), 0);
    for (int fd : fds) close(fd);
    fds.clear();
  }
}

}  // namespace
}  // namespace vz
