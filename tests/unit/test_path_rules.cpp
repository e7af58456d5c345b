/*
 * Pins down two rules on plain strings: which trailing backslash trimTempPath removes from a
 * reported directory, and how executableExtensions turns an optional PATHEXT value into a list of
 * lower-case suffixes. Both tests walk a table and compare return values; they set no environment
 * variable and create no directory.
 */
#include "platform/win/path_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zemvora::winpath {
namespace {

TEST(TrimTempPath, DropsOneTrailingBackslashButKeepsADriveRoot) {
  struct Case {
    const char* reported;
    const char* dir;
  };
  // At most one backslash goes, so a path ending in two keeps one. A drive root stays whole, since
  // on Windows C: without the backslash means the current directory of that drive.
  const Case cases[] = {
      {R"(C:\Users\dana\AppData\Local\Temp\)", R"(C:\Users\dana\AppData\Local\Temp)"},
      {R"(C:\users\root\Temp\)", R"(C:\users\root\Temp)"},
      {R"(D:\Temp with blank\)", R"(D:\Temp with blank)"},
      {R"(C:\)", R"(C:\)"},
      {R"(Z:\)", R"(Z:\)"},
      {R"(C:\Temp\\)", R"(C:\Temp\)"},
      {R"(C:\Temp)", R"(C:\Temp)"},
      {R"(\\server\share\tmp\)", R"(\\server\share\tmp)"},
      {R"(\)", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reported);
    EXPECT_EQ(trimTempPath(c.reported), c.dir);
  }
}

TEST(ExecutableExtensions, FollowPathextOrTheDefaultList) {
  using List = std::vector<std::string>;
  const List fallback = {".com", ".exe", ".bat", ".cmd"};
  struct Case {
    const char* what;
    std::optional<std::string> pathext;
    List extensions;
  };
  // Only an unset or empty value gives the fallback; ";;;" is set but holds no items, so its list
  // is empty. Lower-casing touches ASCII letters alone: in the last row X becomes x while C3 84
  // stays.
  const Case cases[] = {
      {"unset", std::nullopt, fallback},
      {"empty", std::string(), fallback},
      {"the usual value",
       std::string(".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC"),
       {".com", ".exe", ".bat", ".cmd", ".vbs", ".vbe", ".js", ".jse", ".wsf", ".wsh", ".msc"}},
      {"order is kept", std::string(".Exe;.Com"), {".exe", ".com"}},
      {"dot added", std::string("exe;.bat;cmd"), {".exe", ".bat", ".cmd"}},
      {"empty items skipped", std::string(";;.EXE;;;.bat;"), {".exe", ".bat"}},
      {"only separators", std::string(";;;"), {}},
      {"a lone dot stays", std::string("."), {"."}},
      {"blanks are part of an item", std::string(" .exe; "), {". .exe", ". "}},
      {"repeats kept", std::string(".exe;.EXE"), {".exe", ".exe"}},
      {"other bytes untouched", std::string(".\xC3\x84X"), {".\xC3\x84x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(executableExtensions(c.pathext), c.extensions);
  }
}

}  // namespace
}  // namespace zemvora::winpath
