// Embedded asset store: every file the installer needs at run time is compiled
// in as one gzip member (core/assets/gzip.hpp) and inflated afresh on every
// lookup.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace zemvora {

using AssetLoader = Result<std::string> (*)();
using AssetTable = std::map<std::string, AssetLoader, std::less<>>;

// Name -> loader. Defined by the generated store that each executable links.
extern const AssetTable assetTable;

// Looks up an embedded file by name ("ui/dest/index.html"); backslashes count
// as slashes. Returns a fresh copy of the whole file or an error.
Result<std::string> Asset(std::string_view name);
// The same lookup in a given table.
Result<std::string> assetFrom(const AssetTable& table, std::string_view name);

}  // namespace zemvora
