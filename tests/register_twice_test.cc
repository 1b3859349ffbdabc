// Runs register_twice (built beside this test): a start-up that registers "sqlite3" twice.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::testing::StartsWith;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string BesideThisTest(const std::string& name) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return name;
  std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + name;
}

std::string ReadFromStart(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = pread(fd, buf, sizeof buf, static_cast<off_t>(s.size()))) > 0) {
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

// Runs path with standard output and error captured in memory files, standard input empty.
Outcome RunProgram(const std::string& path) {
  Outcome o;
  int out = memfd_create("stdout", 0);
  int err = memfd_create("stderr", 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ) == 0) {
    waitpid(pid, &o.status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  o.out = ReadFromStart(out);
  o.err = ReadFromStart(err);
  close(out);
  close(err);
  return o;
}

TEST(RegisterTwiceTest, SecondRegistrationOfSqlite3EndsStartUpWithStatusTwo) {
  Outcome o = RunProgram(BesideThisTest("register_twice"));
  ASSERT_TRUE(WIFEXITED(o.status)) << "status " << o.status << ", stderr:\n" << o.err;
  EXPECT_EQ(WEXITSTATUS(o.status), 2) << o.err;
  EXPECT_EQ(o.out, "");
  const std::string first_line = o.err.substr(0, o.err.find('\n'));
  EXPECT_EQ(first_line, "panic: sql: Register called twice for driver sqlite3");
  EXPECT_EQ(first_line.size(), 52u);
  // Then an empty line and the trace.
  EXPECT_THAT(o.err, StartsWith(first_line + "\n\n"));
}

}  // namespace
