// Reading the stored blocks of the asset store: gzip members, inflated with
// zlib, checked against their CRC-32 and length.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace zemvora {

// Inflates one stored gzip block (members one after another are read as one
// stream). `name` is only used in error texts: "Read \"NAME\": WHY".
Result<std::string> bindataRead(std::string_view data, std::string_view name);

}  // namespace zemvora
