// Children that run while the program goes on: their output read as it comes, their end seen
// without waiting, and a child that would not end ended with the programs it started.
#include "kestrel/os/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kestrel::os {
namespace {

// Whether a process runs (a zombie waiting to be reaped does not).
bool running(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return false;
  char buf[512] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  const std::string stat(buf, n);
  const auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z' && stat[paren + 2] != 'X';
}

TEST(RunningChild, AChildThatWritesMoreThanAPipeHoldsEndsAndItsLastOutputIsKept) {
  RunningChild child([] {
    std::string line(1000, 'x');
    for (int i = 0; i < 1000; ++i) std::printf("%04d%s\n", i, line.c_str());  // about 1 MB
    std::fflush(stdout);
    return 3;
  });
  ASSERT_TRUE(child.started());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!child.wait(0.2)) ASSERT_LT(std::chrono::steady_clock::now(), until) << "the child blocked";
  EXPECT_EQ(child.exit_code(), 3);
  EXPECT_EQ(child.output().size(), 64u * 1024);
  EXPECT_EQ(child.output().substr(child.output().size() - 1005, 4), "0999");
}

TEST(RunningChild, EndingAChildEndsWhatItStarted) {
  RunningChild child([] {
    // A grandchild that would outlive its parent; its number goes to the test through the
    // output pipe.
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::printf("%d\n", static_cast<int>(grandchild));
    std::fflush(stdout);
    ::pause();
    return 0;
  });
  ASSERT_TRUE(child.started());
  pid_t grandchild = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (grandchild == 0 && std::chrono::steady_clock::now() < until) {
    EXPECT_FALSE(child.wait(0.1));
    grandchild = static_cast<pid_t>(std::atoi(child.output().c_str()));
  }
  ASSERT_GT(grandchild, 0);
  EXPECT_FALSE(child.poll());
  child.end();
  EXPECT_TRUE(child.poll());
  EXPECT_EQ(child.exit_code(), 128 + SIGKILL);
  // The grandchild was ended too (the signal is on its way when end() returns).
  for (int i = 0; i < 100 && running(grandchild); ++i) ::usleep(20'000);
  EXPECT_FALSE(running(grandchild));
}

}  // namespace
}  // namespace kestrel::os
