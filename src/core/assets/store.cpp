/*
 * Resolves an asset name to its table entry and runs that loader, wrapping a failure in a text
 * that names the asset.
 */
#include "core/assets/store.hpp"

#include <algorithm>
#include <string>

namespace zemvora {

Result<std::string> Asset(std::string_view name) {
  return assetFrom(assetTable, name);
}

Result<std::string> assetFrom(const AssetTable& table, std::string_view name) {
  std::string key(name);
  // ui\dest\index.html becomes ui/dest/index.html for the lookup, while error texts keep the
  // caller's spelling.
  std::replace(key.begin(), key.end(), '\\', '/');
  auto it = table.find(key);
  if (it == table.end())
    return Result<std::string>{{}, "Asset " + std::string(name) + " not found"};
  Result<std::string> r = it->second();
  if (r.err)
    return Result<std::string>{{},
                               "Asset " + std::string(name) + " can't read by error: " + *r.err};
  return r;
}

}  // namespace zemvora
