// Android package and component names, as dpm and dumpsys print them.
#pragma once

#include <string>
#include <string_view>

namespace zemvora {

// Whether `text` is an Android package name: one or more segments joined by
// ".", each a letter followed by letters, digits or "_" (ASCII only), at
// most 255 bytes in all.
bool isPackageName(std::string_view text);

// The package of a component as Android prints it: "PKG/CLASS" (CLASS in
// full or starting with "."), alone or inside "ComponentInfo{...}" (the
// closing brace may be missing). Blanks, tabs and line ends around it are
// ignored. Empty when the text has no "/" followed by a class, or when what
// stands before the "/" is no package name.
std::string packageOfComponent(std::string_view text);

}  // namespace zemvora
