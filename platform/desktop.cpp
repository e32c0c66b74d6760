/*
 * Finds helper programs by walking $PATH and starts them with fork and execv. It either waits for
 * their exit status or, for the opener, detaches them through a short-lived middle child. The
 * question tries zenity, kdialog and xmessage in turn and reads the answer from the helper's exit
 * status.
 */
#include "platform/desktop.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool NonEmptyVariable(const char* pszName) {
  const char* v = std::getenv(pszName);
  return v && v[0];
}

// The full path of an executable found in $PATH, empty when there is none.
std::string FindProgram(const char* pszName) {
  const char* path = std::getenv("PATH");
  // An unset or empty PATH falls back to the usual system directories.
  std::string dirs = path && path[0] ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // Running while start equals the size reaches the segment after the last colon; empty segments
  // are skipped, not read as the current directory.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + pszName;
      struct stat st;
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    start = end + 1;
  }
  return std::string();
}

// Runs the program with the arguments (argv[0] included) and waits; returns its exit
// status, or -1 when it could not be run or did not exit normally.
int RunAndWait(const std::string& strProgram, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execv(strProgram.c_str(), argv.data());
    // _exit skips the parent's atexit handlers and the stdio buffers copied into the child.
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool HasDisplay() { return NonEmptyVariable("DISPLAY") || NonEmptyVariable("WAYLAND_DISPLAY"); }

EQuestionAnswer AskYesNoQuestion(const std::string& strCaption, const std::string& strText) {
  if (!HasDisplay()) return EQuestionAnswer::NotAsked;
  auto answer = [](bool bYes) { return bYes ? EQuestionAnswer::Yes : EQuestionAnswer::No; };
  std::string program = FindProgram("zenity");
  if (!program.empty())
    return answer(RunAndWait(program, {"zenity", "--question", "--title=" + strCaption, "--text=" + strText}) == 0);
  program = FindProgram("kdialog");
  if (!program.empty())
    return answer(RunAndWait(program, {"kdialog", "--title", strCaption, "--yesno", strText}) == 0);
  program = FindProgram("xmessage");
  if (!program.empty())
    return answer(RunAndWait(program, {"xmessage", "-title", strCaption, "-center", "-buttons", "Yes:10,No:11",
                                       "-default", "No", strText}) == 10);
  return EQuestionAnswer::NotAsked;
}

bool OpenWithDefaultHandler(const std::string& strTarget, const std::string& strWorkingFolder) {
  std::string program = FindProgram("xdg-open");
  if (program.empty()) return false;
  // Start it in a grandchild so that nobody has to wait for it.
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    pid_t grandchild = fork();
    if (grandchild == 0) {
      if (!strWorkingFolder.empty() && chdir(strWorkingFolder.c_str()) != 0) _exit(127);
      char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(strTarget.c_str()), nullptr};
      execv(program.c_str(), argv);
      _exit(127);
    }
    // The middle child exits at once, so the grandchild is adopted by another process and needs no
    // reaping here; 1 reports a failed second fork.
    _exit(grandchild < 0 ? 1 : 0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // True once the grandchild was forked; whether xdg-open itself ran is not seen here.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
