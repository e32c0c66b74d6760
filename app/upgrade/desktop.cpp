/*
 * Starts outside processes for the upgrade and help code: a target is opened through the
 * platform's default handler, and a downloaded program is made executable and spawned in a new
 * session from its own folder. Spawned children are reaped by a detached thread, so the callers
 * return at once.
 */
#include "app/upgrade/desktop.h"

#include "foundation/stagevars.h"
#include "platform/desktop.h"
#include "foundation/textutil.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

// Passed to posix_spawn so the child inherits this process's environment.
extern char** environ;

namespace {

// Collects the exit status of a started process in the background.
void ReapInBackground(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    // Retries only when interrupted by a signal; the exit status itself is not used.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Starts argv[0] (searched on the PATH when bSearchPath) with standard input from /dev/null.
bool Spawn(const std::vector<std::string>& args, const std::string& sWorkingFolder, bool bSearchPath,
           bool bNewSession) {
  std::vector<char*> argv;
  // The pointers point into args, which lives until posix_spawn has returned.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!sWorkingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, sWorkingFolder.c_str());
  if (bNewSession) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

  pid_t pid = -1;
  const int error = bSearchPath ? posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ)
                                : posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // On failure there is no child, so nothing is reaped.
  if (error != 0) return false;
  ReapInBackground(pid);
  return true;
}

}  // namespace

bool OpenWithDesktop(std::u16string_view wsTarget, std::u16string_view wsWorkingFolder) {
  CExVarsFrame frame("DSK::Open");
  const std::string target = WideToUTF8(wsTarget);
  const char* szTarget = target.c_str();
  EXV_ATTACH(frame, szTarget, evtString);
  if (target.empty()) return false;
  return OpenWithDefaultHandler(target, WideToUTF8(wsWorkingFolder));
}

bool StartDownloadedProgram(std::u16string_view wsPath) {
  CExVarsFrame frame("DSK::Start");
  const std::string path = WideToUTF8(wsPath);
  const char* szPath = path.c_str();
  EXV_ATTACH(frame, szPath, evtString);
  if (path.empty() || chmod(szPath, 0755) != 0) return false;
  // Keeps everything up to and including the last '/'; "/home/u/Setup_x" gives "/home/u/". A path
  // with no '/' gives npos + 1 = 0 and an empty folder, so no chdir is done.
  std::string folder = path.substr(0, path.rfind('/') + 1);
  return Spawn({path}, folder, false, true);
}
