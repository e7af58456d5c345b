// Build-time generator of the embedded asset store.
//
//   assetgen --out store.cpp --blobs DIR --symbol-prefix P --map PREFIX=DIR [--map ...]
//            [--file NAME=PATH ...]
//
// Every regular file under each mapped DIR becomes the asset PREFIX/relative/path;
// each --file adds the one file PATH as the asset NAME.
// Each file is written to the blobs folder as one gzip member (deflate, flags 0,
// mtime 0, extra flags 0, OS byte 255) and the generated C++ source pulls the
// blocks in with .incbin, defines one loader per file and fills assetTable.
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& msg) {
  std::cerr << "assetgen: " << msg << "\n";
  std::exit(1);
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) fail("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void putLe32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// One gzip member with the fixed header the store promises.
std::string gzipMember(const std::string& data) {
  std::string out = {'\x1f', '\x8b', '\x08', '\x00', '\x00',
                     '\x00', '\x00', '\x00', '\x00', '\xff'};
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    fail("deflateInit2 failed");
  std::string buf(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(buf.data());
  zs.avail_out = static_cast<uInt>(buf.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) fail("deflate did not finish");
  buf.resize(zs.total_out);
  deflateEnd(&zs);
  out += buf;
  putLe32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                                static_cast<uInt>(data.size()))));
  putLe32(out, static_cast<std::uint32_t>(data.size() & 0xffffffffu));
  return out;
}

// Loader name: split at "/", "." and "-"; the first part stays, every further
// part gets its first letter upper-cased and the rest lower-cased.
std::string loaderName(const std::string& asset) {
  std::string out;
  std::string part;
  bool first = true;
  auto flush = [&] {
    if (first) {
      out += part;
    } else if (!part.empty()) {
      std::string p = part;
      p[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
      for (size_t i = 1; i < p.size(); ++i)
        p[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(p[i])));
      out += p;
    }
    first = false;
    part.clear();
  };
  for (char c : asset) {
    if (c == '/' || c == '.' || c == '-') {
      flush();
    } else {
      part.push_back(c);
    }
  }
  flush();
  return out;
}

bool isIdentifier(const std::string& s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

std::string cString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A path as it stands between double quotes in an assembler string, itself
// inside a C++ string literal.
std::string asmPath(const std::string& p) {
  std::string out;
  for (char c : p) {
    if (c == '\\' || c == '"') out += "\\\\\\";
    out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string outPath, blobDir, prefix = "zemvora_asset_";
  std::vector<std::pair<std::string, std::string>> maps;
  std::vector<std::pair<std::string, std::string>> single;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) fail("missing value after " + a);
      return argv[++i];
    };
    if (a == "--out") {
      outPath = next();
    } else if (a == "--blobs") {
      blobDir = next();
    } else if (a == "--symbol-prefix") {
      prefix = next();
    } else if (a == "--map") {
      std::string m = next();
      auto eq = m.find('=');
      if (eq == std::string::npos || eq == 0) fail("--map wants PREFIX=DIR, got " + m);
      maps.emplace_back(m.substr(0, eq), m.substr(eq + 1));
    } else if (a == "--file") {
      std::string f = next();
      auto eq = f.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == f.size())
        fail("--file wants NAME=PATH, got " + f);
      single.emplace_back(f.substr(0, eq), f.substr(eq + 1));
    } else {
      fail("unknown argument " + a);
    }
  }
  if (outPath.empty() || blobDir.empty() || maps.empty())
    fail(
        "usage: assetgen --out FILE --blobs DIR [--symbol-prefix P] --map PREFIX=DIR... "
        "[--file NAME=PATH...]");

  // asset name -> source file
  std::map<std::string, fs::path> files;
  for (auto& [assetPrefix, dir] : maps) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
      fail("asset folder " + dir + " does not exist (for " + assetPrefix + "/)");
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
      if (!it->is_regular_file()) continue;
      std::string rel = fs::relative(it->path(), dir).generic_string();
      files[assetPrefix + "/" + rel] = it->path();
    }
  }
  for (auto& [name, path] : single) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
      fail("asset file " + path + " does not exist (for " + name + ")");
    if (!files.emplace(name, path).second) fail("two files for the asset " + name);
  }
  if (files.empty()) fail("no asset files found");

  fs::create_directories(blobDir);
  std::set<std::string> loaders;
  std::ostringstream asmText, decls, defs, table;
  int index = 0;
  for (auto& [name, path] : files) {
    std::string loader = loaderName(name);
    if (!isIdentifier(loader))
      fail("asset " + name + " gives the loader name '" + loader + "', not an identifier");
    if (!loaders.insert(loader).second) fail("two assets share the loader name " + loader);
    std::string data = readFile(path);
    fs::path blob = fs::absolute(fs::path(blobDir) / (std::to_string(index) + ".gz"));
    {
      std::ofstream out(blob, std::ios::binary | std::ios::trunc);
      std::string gz = gzipMember(data);
      out.write(gz.data(), static_cast<std::streamsize>(gz.size()));
      if (!out) fail("cannot write " + blob.string());
    }
    std::string sym = prefix + std::to_string(index);
    std::string blobPath = blob.generic_string();
    asmText << "    \".globl " << sym << "\\n\"\n"
            << "    ZEMVORA_HIDDEN(\"" << sym << "\")\n"
            << "    \"" << sym << ":\\n\"\n"
            << "    \".incbin \\\"" << asmPath(blobPath) << "\\\"\\n\"\n"
            << "    \"" << sym << "_end:\\n\"\n";
    decls << "extern \"C\" const char " << sym << "[];\nextern \"C\" const char " << sym
          << "_end[];\n";
    defs << "// " << name << " (" << data.size() << " bytes)\n"
         << "Result<std::string> " << loader << "() {\n"
         << "  return bindataRead(std::string_view(" << sym << ", static_cast<size_t>(" << sym
         << "_end - " << sym << ")), " << cString(name) << ");\n}\n\n";
    table << "    {" << cString(name) << ", &" << loader << "},\n";
    ++index;
  }

  std::ofstream out(outPath, std::ios::trunc);
  out << "// Generated by assetgen: the embedded asset store. Do not edit.\n"
      << "#include <map>\n#include <string>\n#include <string_view>\n\n"
      << "#include \"core/assets/gzip.hpp\"\n#include \"core/assets/store.hpp\"\n\n"
      << "// PE objects know neither .hidden (an executable exports nothing anyway)\n"
      << "// nor .previous: the section is switched back to .text by name there.\n"
      << "#if defined(_WIN32)\n#define ZEMVORA_RODATA \".section .rdata,\\\"dr\\\"\\n\"\n"
      << "#define ZEMVORA_HIDDEN(sym) \"\"\n#define ZEMVORA_RODATA_END \".text\\n\"\n"
      << "#else\n#define ZEMVORA_RODATA \".section .rodata\\n\"\n"
      << "#define ZEMVORA_HIDDEN(sym) \".hidden \" sym \"\\n\"\n"
      << "#define ZEMVORA_RODATA_END \".previous\\n\"\n#endif\n\n"
      << "__asm__(ZEMVORA_RODATA\n    \".balign 16\\n\"\n"
      << asmText.str() << "    ZEMVORA_RODATA_END);\n\n"
      << decls.str() << "\nnamespace zemvora {\nnamespace {\n\n"
      << defs.str() << "}  // namespace\n\n"
      << "const AssetTable assetTable = {\n"
      << table.str() << "};\n\n}  // namespace zemvora\n";
  if (!out) fail("cannot write " + outPath);
  return 0;
}
