// POSIX files and directories.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/files.hpp"

namespace zemvora::platform {

std::string tempDir() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env != nullptr && env[0] == '/' ? env : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out.append(name);
  return out;
}

Result<bool> makePrivateDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return {true, std::nullopt};
  if (errno == EEXIST) return {false, std::nullopt};
  return {false, "mkdir " + path + ": " + std::strerror(errno)};
}

Result<void> writeFile(const std::string& path, std::string_view bytes, bool executable) {
  const auto failed = [&](const char* what) {
    return Result<void>{std::string(what) + " " + path + ": " + std::strerror(errno)};
  };
  // Never follow a link planted in place of the file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                  executable ? 0700 : 0600);
  if (fd < 0) return failed("open");
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Result<void> result = failed("write");
      ::close(fd);
      return result;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return failed("close");
  return {};
}

void removeTree(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace zemvora::platform
