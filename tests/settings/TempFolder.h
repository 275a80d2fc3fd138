// A fresh folder under the system's temporary folder, removed with everything in it, and a
// working directory for one scope.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace tolvarin::test {

class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    for (;;) {
      m_path = std::filesystem::temp_directory_path() / ("tolvarin-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(m_path)) break;
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Makes a folder the working directory until the end of the scope.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::filesystem::path& folder) : m_old(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedWorkingDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(m_old, ignored);
  }
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

 private:
  std::filesystem::path m_old;
};

}  // namespace tolvarin::test
