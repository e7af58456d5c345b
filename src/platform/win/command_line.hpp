// Building a Windows command line from separate words.
#pragma once

#include <string>
#include <vector>

namespace zemvora {

// Joins `words` with single blanks, quoting each so that the usual Windows
// argument splitting (CommandLineToArgvW, the C runtime) gives back exactly
// the same words. A word is written unchanged except that:
//  - an empty word is written as "";
//  - a word containing a blank or a tab is wrapped in double quotes;
//  - a double quote becomes \" and the backslashes right before it are
//    doubled;
//  - in a wrapped word, the backslashes at its end are doubled before the
//    closing quote.
std::string windowsCommandLine(const std::vector<std::string>& words);

}  // namespace zemvora
