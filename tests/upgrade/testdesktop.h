// Test helpers for the upgrade and the Help commands:
//   CScratchFolder   a fresh folder under the build tree, removed at the end
//   CDesktopStandIn  an "xdg-open" first on the PATH that writes what it was asked to open
//                    to a log; XDG_DATA_HOME pointed at a scratch folder
//   CTestSite        the site server (site_server.py) on 127.0.0.1, on a port the system picks
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace upgrade_test {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Waits (up to a generous bound, so a broken build fails instead of hanging) until the
// condition holds; returns whether it does.
template <class Condition>
bool WaitFor(Condition condition, int iSeconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(iSeconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class CScratchFolder {
 public:
  explicit CScratchFolder(const std::string& sName) {
    m_path = fs::path(QUILLON_BINARY_DIR) / "test-scratch" /
             (sName + "-" + std::to_string(getpid()) + "-" + std::to_string(s_counter++));
    fs::remove_all(m_path);
    fs::create_directories(m_path);
  }
  ~CScratchFolder() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  const fs::path& Path() const { return m_path; }

 private:
  static inline int s_counter = 0;
  fs::path m_path;
};

class CDesktopStandIn {
 public:
  CDesktopStandIn() : m_folder("desktop") {
    const fs::path bin = m_folder.Path() / "bin";
    fs::create_directories(bin);
    m_log = m_folder.Path() / "opened.log";
    WriteFile(bin / "xdg-open",
              "#!/bin/sh\nprintf '%s|%s\\n' \"$*\" \"$(pwd)\" >> '" + m_log.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    m_sOldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + m_sOldPath).c_str(), 1);
    m_dataHome = m_folder.Path() / "data";
    fs::create_directories(m_dataHome);
    setenv("XDG_DATA_HOME", m_dataHome.c_str(), 1);
  }
  ~CDesktopStandIn() {
    setenv("PATH", m_sOldPath.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
  }

  const fs::path& DataHome() const { return m_dataHome; }
  const fs::path& Scratch() const { return m_folder.Path(); }

  // The lines "<target>|<working folder>" written so far.
  std::vector<std::string> Opened() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(m_log));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Waits until `count` opens have been logged.
  bool WaitForOpened(size_t count) const {
    return WaitFor([&] { return Opened().size() >= count; });
  }

 private:
  CScratchFolder m_folder;
  fs::path m_log;
  fs::path m_dataHome;
  std::string m_sOldPath;
};

class CTestSite {
 public:
  CTestSite() : m_folder("site") {
    m_root = m_folder.Path() / "www";
    fs::create_directories(m_root);
    m_requestLog = m_folder.Path() / "requests.log";
    // Started with posix_spawn: the test process may already run threads.
    int out[2];
    if (pipe(out) != 0) return;
    const std::string script = std::string(QUILLON_SOURCE_DIR) + "/tests/upgrade/site_server.py";
    const std::string root = m_root.string();
    const std::string log = m_requestLog.string();
    char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()), const_cast<char*>(root.c_str()),
                    nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawnp(&m_pid, "python3", &actions, nullptr, argv, environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    if (m_pid > 0 && in && std::fscanf(in, "PORT %d", &m_iPort) != 1) m_iPort = 0;
    if (in) std::fclose(in);
  }
  ~CTestSite() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      int status = 0;
      waitpid(m_pid, &status, 0);
    }
  }

  bool IsRunning() const { return m_iPort > 0; }
  std::string URL(const std::string& sPath = "") const {
    return "http://127.0.0.1:" + std::to_string(m_iPort) + "/" + sPath;
  }
  // Writes a file of the site ("zizi/index.html", "zizi/KOV_6_5_0_2/Quillon/Setup_x.run.slow").
  void Put(const std::string& sPath, const std::string& sContent) const { WriteFile(m_root / sPath, sContent); }
  std::string RequestLog() const { return ReadFile(m_requestLog); }

 private:
  CScratchFolder m_folder;
  fs::path m_root;
  fs::path m_requestLog;
  pid_t m_pid = -1;
  int m_iPort = 0;
};

// A listing page with one link per entry, as a web server's folder index looks.
inline std::string ListingPage(const std::vector<std::string>& entries) {
  std::string page = "<html><head><title>Index</title></head><body><pre>\n<a href=\"../\">../</a>\n";
  for (const std::string& entry : entries) page += "<a href=\"" + entry + "\">" + entry + "</a>   12-Dec-2026 10:00\n";
  return page + "</pre></body></html>\n";
}

}  // namespace upgrade_test
