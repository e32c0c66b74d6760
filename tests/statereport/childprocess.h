// Runs a piece of a test in a child process, for code that ends the process (fatal
// reports, faults). The child's standard error is kept for the test to read.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

struct SChildResult {
  bool bExited = false;  // ended by exit/_exit
  int iExitCode = -1;
  int iSignal = 0;       // the signal that ended it, if any
  std::string strStderr;
};

// Forks, runs body in the child and ends the child with exit code 0 if body returns.
inline SChildResult RunInChild(const std::function<void()>& body) {
  SChildResult r;
  char path[] = "/tmp/quillon-child-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return r;
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, STDERR_FILENO);
    close(fd);
    body();
    _exit(0);
  }
  close(fd);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    r.bExited = true;
    r.iExitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.iSignal = WTERMSIG(status);
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  r.strStderr = ss.str();
  unlink(path);
  return r;
}
