// Helpers shared by the tests that run quillon-tool, ffmpeg and the digest programs on the
// fixture recordings: running a command, quoting, whole-file reads and writes, the fixture
// key, the demo signing key, and a scratch folder holding copies of fixture folders
// (opening a recording writes beside its media, so tests never open the fixtures in place).
#pragma once

#include "common/tempfolder.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

inline const std::string kFixtures = QUILLON_FIXTURE_DIR;
inline const std::string kTool = std::string(QUILLON_BINARY_DIR) + "/bin/quillon-tool";

struct SRun {
  int exitCode;
  std::string output;  // standard output and standard error together
};

inline SRun RunCommand(const std::string& command) {
  SRun run{-1, {}};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Single-quotes a word for the shell.
inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Changes one byte of a file in place.
inline void FlipByte(const std::string& path, uint64_t offset) {
  std::string data = ReadAll(path);
  ASSERT_LT(offset, data.size());
  data[offset] = char(data[offset] ^ 0x5A);
  WriteAll(path, data);
}

// The key of the scrambled fixtures.
inline std::string Key() { return ReadAll(kFixtures + "/key.txt"); }

// The private half of the demo verification key (test data only).
inline std::string DemoPrivateKey() {
  std::string k = ReadAll(std::string(QUILLON_SOURCE_DIR) + "/tests/tools/keys/demo-private-key.txt");
  while (!k.empty() && (k.back() == '\n' || k.back() == '\r')) k.pop_back();
  return k;
}

// The hexadecimal digest that a digest program (sha1sum, sha256sum) prints for a file.
inline std::string Sum(const char* program, const std::string& path) {
  const SRun run = RunCommand(std::string(program) + " " + Quote(path));
  return run.output.substr(0, run.output.find(' '));
}

// A temporary folder for copies of fixture folders.
class CScratch : public CTempFolder {
 public:

  // Copies a fixture folder's files into `into` (created; the folder's own name when empty)
  // and returns the path of `media` there.
  std::string Copy(const std::string& folder, const std::string& media, const std::string& into = {}) {
    namespace fs = std::filesystem;
    const fs::path target = Dir() / (into.empty() ? folder : into);
    fs::create_directories(target);
    for (const auto& entry : fs::directory_iterator(fs::path(kFixtures) / folder))
      fs::copy_file(entry.path(), target / entry.path().filename(), fs::copy_options::overwrite_existing);
    return (target / media).string();
  }
  using CTempFolder::Path;
  std::string Path(const std::string& name) const { return File(name); }
};

}  // namespace testsupport
