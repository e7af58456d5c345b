// POSIX files and directories.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/files.hpp"
#include "platform/posix/short_of_descriptors.hpp"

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

namespace {

// Removes `path`, and first what it holds if it is a directory (a link is
// removed, not followed). Each entry that stays adds a line to `left`.
void removeEntry(const std::string& path, posix::Deadline deadline, std::string& left) {
  const auto note = [&](const char* what) {
    const std::string why = std::strerror(errno);
    if (!left.empty()) left += "; ";
    left += std::string(what) + " " + path + ": " + why;
  };
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) note("stat");
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) note("remove");
    return;
  }
  // The names first, the directory closed again: removing what it holds
  // then takes one descriptor at a time, however deep the tree.
  std::vector<std::string> names;
  if (DIR* dir = posix::openDirectory(path, deadline)) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  } else {
    note("open");
  }
  for (const std::string& name : names) removeEntry(joinPath(path, name), deadline, left);
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) note("remove");
}

}  // namespace

Result<void> removeTree(const std::string& path) {
  if (path.empty()) return {};
  std::string left;
  removeEntry(path, std::chrono::steady_clock::now() + posix::kDescriptorPatience, left);
  if (left.empty()) return {};
  return {left};
}

}  // namespace zemvora::platform
