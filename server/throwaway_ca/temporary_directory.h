#pragma once

#include <filesystem>
#include <string>

namespace sorafuda::server {

// A fresh directory under the temporary directory ($TMPDIR, else /tmp), named
// after `prefix`, and removed with everything in it when this is destroyed.
// Throws std::runtime_error when it cannot be made.
class TemporaryDirectory {
  public:
    explicit TemporaryDirectory(const std::string& prefix);
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    ~TemporaryDirectory();

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace sorafuda::server
