// JSON string literals.
//
// Output is HTML-safe: "<", ">" and "&" never appear literally, and invalid
// UTF-8 is replaced so that the result is always valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace zemvora {

// Appends `s` to `out` as a JSON string literal, quotes included:
//  - '"' and '\' get a backslash in front;
//  - LF, CR and TAB become \n, \r and \t;
//  - every other byte below 0x20 and the characters <, > and & become \u00xx
//    (lower-case hex);
//  - each byte that does not start a well-formed UTF-8 sequence (stray
//    continuation bytes, cut-short, overlong or surrogate sequences, bytes
//    0xF5..0xFF) becomes one \ufffd, and decoding resumes at the next byte;
//  - U+2028 and U+2029 become \u2028 and \u2029;
//  - everything else, DEL and valid non-ASCII included, is copied unchanged.
void appendJsonString(std::string& out, std::string_view s);

}  // namespace zemvora
