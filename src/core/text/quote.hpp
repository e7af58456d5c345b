// Quoting a text for a message: between double quotes, with backslash escapes.
#pragma once

#include <string>
#include <string_view>

namespace zemvora {

// The double-quoted form of `s`: a backslash before '"' and '\\'; \n, \t and
// the other C escapes for their control characters; \xHH for any other
// control byte, DEL and each byte that is not valid UTF-8; \uHHHH for the
// characters that do not print (C1 controls, soft hyphen, line and paragraph
// separators, byte order mark); every other character unchanged.
std::string quoteText(std::string_view s);

}  // namespace zemvora
