// Windows files and directories.
#include <algorithm>
#include <optional>
#include <string>

#include "platform/files.hpp"
#include "platform/win/path_rules.hpp"
#include "platform/win/staging_acl.hpp"
#include "platform/win/text.hpp"

#include <sddl.h>

namespace zemvora::platform {

namespace {

bool isDirectoryEntry(const WIN32_FIND_DATAW& entry) {
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Removes what `dir` holds and then `dir`; each entry that stays adds a
// line to `left`.
void removeTreeW(const std::wstring& dir, std::string& left) {
  const auto note = [&left](const char* what, const std::wstring& path) {
    const std::string why = errorText(GetLastError());
    if (!left.empty()) left += "; ";
    left += std::string(what) + " " + narrow(path) + ": " + why;
  };
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = dir + L"\\" + name;
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetFileAttributesW(path.c_str(), entry.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
      }
      if (!isDirectoryEntry(entry)) {
        if (!DeleteFileW(path.c_str())) note("remove", path);
      } else if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        removeTreeW(path, left);
      } else if (!RemoveDirectoryW(path.c_str())) {
        // A link to a directory elsewhere goes, not what it points to.
        note("remove", path);
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  } else if (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) {
    return;  // nothing there
  }
  if (!RemoveDirectoryW(dir.c_str())) note("remove", dir);
}

// The current user's security identifier in text form; empty if unknown.
std::string currentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  std::string sid;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    wchar_t* text = nullptr;
    if (ConvertSidToStringSidW(user->User.Sid, &text)) {
      sid = narrow(text);
      LocalFree(text);
    }
  }
  CloseHandle(token);
  return sid;
}

}  // namespace

std::string tempDir() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.assign(n + 1, L'\0');  // the answer did not fit: n is the size it needs
  }
  return winpath::trimTempPath(narrow(buffer));
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || (out.back() != '\\' && out.back() != '/')) out += '\\';
  out.append(name);
  return out;
}

Result<bool> makePrivateDir(const std::string& path) {
  // The directory is made with its access rules in place (see
  // staging_acl.hpp), never with those of the user's temporary directory.
  const std::optional<std::string> sddl = winsec::stagingDirDescriptor(currentUserSid());
  if (!sddl) return {false, "mkdir " + path + ": the user's security identifier is unknown"};
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(widen(*sddl).c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return {false, "mkdir " + path + ": " + errorText(GetLastError())};
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const BOOL made = CreateDirectoryW(widen(path).c_str(), &attributes);
  const DWORD code = GetLastError();
  LocalFree(descriptor);
  if (made) return {true, std::nullopt};
  if (code == ERROR_ALREADY_EXISTS) return {false, std::nullopt};
  return {false, "mkdir " + path + ": " + errorText(code)};
}

Result<void> writeFile(const std::string& path, std::string_view bytes, bool /*executable*/) {
  HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {"open " + path + ": " + errorText(GetLastError())};
  Result<void> result;
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      result.err = "write " + path + ": " + errorText(GetLastError());
      break;
    }
    done += written;
  }
  if (!CloseHandle(file) && result.ok())
    result.err = "close " + path + ": " + errorText(GetLastError());
  return result;
}

Result<void> removeTree(const std::string& path) {
  if (path.empty()) return {};
  std::string left;
  removeTreeW(widen(path), left);
  if (left.empty()) return {};
  return {left};
}

}  // namespace zemvora::platform
