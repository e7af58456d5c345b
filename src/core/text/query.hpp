// Percent-decoding of URL parts and lookup in a raw query string.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zemvora {

// Decodes "%XX" (two hexadecimal digits, either case) into that byte. With
// `plusIsSpace` a "+" becomes a blank (query strings); without it "+" stays
// (paths). Any "%" not followed by two hexadecimal digits makes the whole text
// undecodable: the result is then empty (std::nullopt).
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);

// The value of `key` in a raw query string (the part after the first "?",
// without it). Pairs are separated by "&" and by ";"; empty pairs are skipped;
// a pair is split at its first "=" (no "=" gives an empty value); key and value
// are percent-decoded with "+" as blank, and a pair whose key or value cannot
// be decoded is skipped whole. The first pair whose decoded key equals `key`
// wins; with none the result is empty.
std::string queryValue(std::string_view rawQuery, std::string_view key);

}  // namespace zemvora
