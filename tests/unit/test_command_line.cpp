#include "platform/win/command_line.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace zemvora {
namespace {

using Words = std::vector<std::string>;

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
  struct Case {
    const char* what;
    Words words;
    std::string line;
  };
  const Case cases[] = {
      {"no words", {}, ""},
      {"plain words", {"adb", "devices"}, "adb devices"},
      {"empty word", {"a", "", "b"}, R"(a "" b)"},
      {"only an empty word", {""}, R"("")"},
      {"blank", {"a b"}, R"("a b")"},
      {"tab", {"a\tb"}, "\"a\tb\""},
      {"trailing blank", {"shell", "am ", "start"}, R"(shell "am " start)"},
      {"just a blank", {" "}, R"(" ")"},
      {"inner quote", {R"(a"b)"}, R"(a\"b)"},
      {"lone quote", {R"(")"}, R"(\")"},
      {"quotes in a wrapped word", {R"(" ")"}, R"("\" \"")"},
      {"one backslash before a quote", {R"(a\"b)"}, R"(a\\\"b)"},
      {"two backslashes before a quote", {R"(a\\"b)"}, R"(a\\\\\"b)"},
      {"backslashes not before a quote", {R"(a\b\\c)"}, R"(a\b\\c)"},
      {"backslash at the end, not wrapped", {R"(end\)"}, R"(end\)"},
      {"backslashes at the end, not wrapped", {R"(end\\)"}, R"(end\\)"},
      {"backslash at the end, wrapped", {R"(a b\)"}, R"("a b\\")"},
      {"backslashes at the end, wrapped", {R"(a b\\)"}, R"("a b\\\\")"},
      {"backslash before blank", {R"(a\ b)"}, R"("a\ b")"},
      {"path with blank",
       {R"(C:\Users\Dana Levi\AppData\Local\Temp\tolvan123456789\adb)", "devices"},
       R"("C:\Users\Dana Levi\AppData\Local\Temp\tolvan123456789\adb" devices)"},
      {"full provisioning line",
       {R"(C:\Temp\tolvan000000001\adb)", "-s", "0123456789ABCDEF", "shell", "am ", "start",
        "com.zemvora.tolvanmobile/.MainActivity"},
       R"(C:\Temp\tolvan000000001\adb -s 0123456789ABCDEF shell "am " start )"
       R"(com.zemvora.tolvanmobile/.MainActivity)"},
      {"installing the app from a staging path with blanks",
       {R"(C:\Users\Dana Levi\AppData\Local\Temp\tolvan123456789\adb)", "-s", "R58M 1", "install",
        "-r",
        R"(C:\Users\Dana Levi\AppData\Local\Temp\tolvan123456789\com.zemvora.tolvanmobile.apk)"},
       R"("C:\Users\Dana Levi\AppData\Local\Temp\tolvan123456789\adb" -s "R58M 1" install -r )"
       R"("C:\Users\Dana Levi\AppData\Local\Temp\tolvan123456789\com.zemvora.tolvanmobile.apk")"},
      {"other bytes untouched", {"\xD7\x90\n\x01"}, "\xD7\x90\n\x01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(windowsCommandLine(c.words), c.line);
  }
}

// The documented splitting rules of the Microsoft C runtime for the
// arguments after the program name:
//  - blanks and tabs outside quotes separate arguments;
//  - 2n backslashes and a quote give n backslashes and toggle quoting;
//  - 2n+1 backslashes and a quote give n backslashes and a literal quote;
//  - backslashes not followed by a quote are literal.
Words splitWindowsCommandLine(std::string_view line) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  Words words;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i == line.size()) break;
    std::string word;
    bool quoted = false;
    while (i < line.size() && (quoted || !isBlank(line[i]))) {
      if (line[i] == '\\') {
        std::size_t run = 0;
        while (i < line.size() && line[i] == '\\') ++run, ++i;
        if (i < line.size() && line[i] == '"') {
          word.append(run / 2, '\\');
          if (run % 2 == 1)
            word += '"';
          else
            quoted = !quoted;
          ++i;
        } else {
          word.append(run, '\\');
        }
      } else if (line[i] == '"') {
        quoted = !quoted;
        ++i;
      } else {
        word += line[i++];
      }
    }
    words.push_back(word);
  }
  return words;
}

TEST(WindowsCommandLine, ReferenceSplitterFollowsTheRules) {
  // Checks the helper itself on lines written by hand.
  EXPECT_EQ(splitWindowsCommandLine(" a  \"b c\"\td\"e f\"g \"\""),
            (Words{"a", "b c", "de fg", ""}));
  EXPECT_EQ(splitWindowsCommandLine(R"(a\\\"b c\\"d e" f\g)"),
            (Words{R"(a\"b)", R"(c\d e)", R"(f\g)"}));
}

TEST(WindowsCommandLine, RoundTripsEveryShortWord) {
  const std::string alphabet = "a \t\"\\";
  Words all = {""};
  std::size_t begin = 0;
  for (int length = 1; length <= 5; ++length) {
    const std::size_t end = all.size();
    for (std::size_t i = begin; i < end; ++i) {
      for (char c : alphabet) all.push_back(all[i] + c);
    }
    begin = end;
  }
  for (const auto& word : all) {
    const Words words = {word};
    ASSERT_EQ(splitWindowsCommandLine(windowsCommandLine(words)), words)
        << testing::PrintToString(word) << " as " << windowsCommandLine(words);
  }
  // Neighbouring words must not leak into each other.
  for (std::size_t i = 0; i + 2 < all.size(); i += 7) {
    const Words words = {all[i], all[i + 1], all[i + 2]};
    ASSERT_EQ(splitWindowsCommandLine(windowsCommandLine(words)), words)
        << windowsCommandLine(words);
  }
}

TEST(WindowsCommandLine, RoundTripsRandomWordLists) {
  std::mt19937 random(20240229);
  const std::string alphabet = "ab \t\"\\\\\\-/.:\xD7";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> wordLength(0, 12);
  std::uniform_int_distribution<int> wordCount(1, 6);
  for (int round = 0; round < 5000; ++round) {
    Words words(static_cast<std::size_t>(wordCount(random)));
    for (auto& word : words) {
      for (int k = wordLength(random); k > 0; --k) word += alphabet[pick(random)];
    }
    const std::string line = windowsCommandLine(words);
    ASSERT_EQ(splitWindowsCommandLine(line), words) << line;
  }
}

}  // namespace
}  // namespace zemvora
