// The embedded asset store: contents, gzip framing, name lookup and the
// exact error texts for damaged blocks.
#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "core/assets/gzip.hpp"
#include "core/assets/store.hpp"
#include "core/installer/handler.hpp"
#include "core/text/quote.hpp"

namespace fs = std::filesystem;
using zemvora::Asset;
using zemvora::bindataRead;
using zemvora::Result;

namespace {

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Files under `dir` as asset names with `prefix`.
std::map<std::string, fs::path> filesUnder(const std::string& prefix, const fs::path& dir) {
  std::map<std::string, fs::path> out;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file())
      out[prefix + "/" + fs::relative(e.path(), dir).generic_string()] = e.path();
  return out;
}

std::string gzip(const std::string& data) {
  std::string out(compressBound(static_cast<uLong>(data.size())) + 64, '\0');
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace

TEST(AssetStore, HoldsEveryFileOfBothFoldersAndTheAppAndInflatesEachToItsBytes) {
  auto expected = filesUnder("ui/dest", ZEMVORA_UI_DEST_DIR);
  auto adb = filesUnder("adb", ZEMVORA_ADB_ASSETS_DIR);
  expected.insert(adb.begin(), adb.end());
  // The unit tests' store carries the stand-in APK of the app, as a build
  // with ZEMVORA_COMPANION_APK does.
  expected["app/com.zemvora.tolvanmobile.apk"] = ZEMVORA_STAND_IN_APK;
  ASSERT_TRUE(expected.count("ui/dest/index.html"));

  std::set<std::string> names;
  for (auto& [name, loader] : zemvora::assetTable) names.insert(name);
  std::set<std::string> onDisk;
  for (auto& [name, path] : expected) onDisk.insert(name);
  EXPECT_EQ(names, onDisk);

  for (auto& [name, path] : expected) {
    SCOPED_TRACE(name);
    Result<std::string> r = Asset(name);
    ASSERT_FALSE(r.err) << *r.err;
    EXPECT_EQ(r.value, readFile(path));
  }
}

TEST(AssetStore, StoredBlocksHaveTheFixedGzipHeader) {
  int checked = 0;
  for (auto& e : fs::directory_iterator(ZEMVORA_UNIT_BLOB_DIR)) {
    SCOPED_TRACE(e.path().string());
    std::string blob = readFile(e.path());
    ASSERT_GE(blob.size(), 18u);
    const std::string header("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    EXPECT_EQ(blob.substr(0, 10), header);
    ++checked;
  }
  EXPECT_EQ(static_cast<size_t>(checked), zemvora::assetTable.size());
}

TEST(AssetStore, LookupByName) {
  const std::string index = readFile(fs::path(ZEMVORA_UI_DEST_DIR) / "index.html");
  struct Case {
    const char* name;
    bool found;
  } cases[] = {
      {"ui/dest/index.html", true},
      {"ui\\dest\\index.html", true},
      {"ui/dest\\index.html", true},
      {"/ui/dest/index.html", false},
      {"UI/dest/index.html", false},
      {"ui/dest/INDEX.HTML", false},
      {"", false},
      {"ui/dest", false},
      {"ui/dest/", false},
      {"ui/dest/fonts", false},
      {"adb", false},
      {"ui/dest/old-browser/script.js", false},
      {"ui/dest/index.html ", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> r = Asset(c.name);
    if (c.found) {
      EXPECT_FALSE(r.err);
      EXPECT_EQ(r.value, index);
    } else {
      ASSERT_TRUE(r.err);
      // The name is reported exactly as passed, backslashes included.
      EXPECT_EQ(*r.err, std::string("Asset ") + c.name + " not found");
      EXPECT_TRUE(r.value.empty());
    }
  }
  Result<std::string> r = Asset("ui\\dest\\nothing.html");
  ASSERT_TRUE(r.err);
  EXPECT_EQ(*r.err, "Asset ui\\dest\\nothing.html not found");
}

TEST(AssetStore, EveryLookupReturnsAFreshBlock) {
  Result<std::string> a = Asset("ui/dest/style.css");
  Result<std::string> b = Asset("ui/dest/style.css");
  ASSERT_FALSE(a.value.empty());
  ASSERT_EQ(a.value, b.value);
  EXPECT_NE(a.value.data(), b.value.data());
  const std::string original = b.value;
  a.value[0] ^= 0x55;
  EXPECT_EQ(b.value, original);
  EXPECT_EQ(Asset("ui/dest/style.css").value, original);
}

// Answers that are still being sent share their page file; nothing is kept
// beyond them.
TEST(PageFile, IsSharedWhileAnAnswerHoldsItAndInflatedAfreshAfterwards) {
  const std::string want = Asset("ui/dest/app.js").value;
  ASSERT_FALSE(want.empty());
  auto first = zemvora::pageFile("ui/dest/app.js");
  auto second = zemvora::pageFile("ui/dest/app.js");
  auto sameFile = zemvora::pageFile("ui\\dest\\app.js");
  EXPECT_TRUE(*first == want);
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(first.get(), sameFile.get());
  EXPECT_NE(zemvora::pageFile("ui/dest/style.css").get(), first.get());

  std::weak_ptr<const std::string> gone = first;
  first.reset();
  second.reset();
  sameFile.reset();
  EXPECT_TRUE(gone.expired()) << "the store kept the file after its answers";
  auto again = zemvora::pageFile("ui/dest/app.js");
  EXPECT_TRUE(*again == want);

  // A name with no file gives an empty block.
  EXPECT_EQ(*zemvora::pageFile("ui/dest/missing.js"), "");
}

TEST(BindataRead, DamagedBlocksGiveTheReadMessage) {
  const std::string content = "hello, assets\n" + std::string(5000, 'x');
  const std::string good = gzip(content);
  ASSERT_EQ(bindataRead(good, "n").value, content);

  std::string badMagic = good;
  badMagic[0] = 'X';
  std::string badMethod = good;
  badMethod[2] = 7;
  std::string badDeflate = good;
  badDeflate[10] = static_cast<char>(0xff);  // reserved block type
  std::string badCrc = good;
  badCrc[good.size() - 6] ^= 1;
  std::string badLength = good;
  badLength[good.size() - 1] ^= 1;
  struct Case {
    const char* what;
    std::string data;
    std::string message;
  } cases[] = {
      {"empty", "", "Read \"a/b.js\": EOF"},
      {"short header", good.substr(0, 5), "Read \"a/b.js\": unexpected EOF"},
      {"bad magic", badMagic, "Read \"a/b.js\": gzip: invalid header"},
      {"bad method", badMethod, "Read \"a/b.js\": gzip: invalid header"},
      {"corrupt deflate data", badDeflate,
       "Read \"a/b.js\": flate: corrupt input (invalid block type)"},
      {"cut in the data", good.substr(0, good.size() / 2), "Read \"a/b.js\": unexpected EOF"},
      {"cut in the trailer", good.substr(0, good.size() - 3), "Read \"a/b.js\": unexpected EOF"},
      {"bad crc", badCrc, "Read \"a/b.js\": gzip: invalid checksum"},
      {"bad length", badLength, "Read \"a/b.js\": gzip: invalid checksum"},
      {"garbage after the member", good + "zz", "Read \"a/b.js\": unexpected EOF"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result<std::string> r = bindataRead(c.data, "a/b.js");
    ASSERT_TRUE(r.err);
    EXPECT_EQ(*r.err, c.message);
    EXPECT_TRUE(r.value.empty());
  }
}

TEST(BindataRead, ConcatenatedMembersInflateAsOneStream) {
  Result<std::string> r = bindataRead(gzip("abc") + gzip("def"), "n");
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.value, "abcdef");
}

TEST(BindataRead, NameIsQuotedInTheMessage) {
  Result<std::string> r = bindataRead("", "we\"ird\\name\n");
  ASSERT_TRUE(r.err);
  EXPECT_EQ(*r.err, "Read \"we\\\"ird\\\\name\\n\": EOF");
}

TEST(AssetLookup, LoaderFailureIsWrappedWithTheNameAsPassed) {
  const zemvora::AssetTable table = {
      {"adb/adb.exe", +[] { return bindataRead("not gzip at all", "adb/adb.exe"); }},
  };
  Result<std::string> r = zemvora::assetFrom(table, "adb\\adb.exe");
  ASSERT_TRUE(r.err);
  EXPECT_EQ(*r.err,
            "Asset adb\\adb.exe can't read by error: Read \"adb/adb.exe\": gzip: invalid header");
  EXPECT_TRUE(r.value.empty());
}

TEST(QuoteText, EscapesLikeAGoQuotedString) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"ui/dest/app.js", "\"ui/dest/app.js\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\t\r\n\x01\x7f", "\"\\t\\r\\n\\x01\\x7f\""},
      {"\xd7\xa9\xd7\x9c", "\"\xd7\xa9\xd7\x9c\""},  // Hebrew stays
      {"\xff", "\"\\xff\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
  };
  for (auto& c : cases) EXPECT_EQ(zemvora::quoteText(c.in), c.out);
}

TEST(AssetGenerator, NamesOneLoaderPerFileByTheNamingRule) {
  fs::path dir = fs::temp_directory_path() / ("assetgen-test-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  for (const char* f :
       {"ui/dest/index.html", "ui/dest/img/zemvora_logo.png", "ui/dest/fonts/assistant-ligth.ttf",
        "adb/AdbWinApi.dll", "adb/adb.exe", "elsewhere/Company Build-7.apk"}) {
    fs::path p = dir / "tree" / f;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << f;
  }
  fs::path out = dir / "store.cpp";
  std::string cmd = std::string("\"") + ZEMVORA_ASSETGEN + "\" --out \"" + out.string() +
                    "\" --blobs \"" + (dir / "blobs").string() +
                    "\" --map \"ui/dest=" + (dir / "tree/ui/dest").string() +
                    "\" --map \"adb=" + (dir / "tree/adb").string() +
                    "\" --file \"app/com.zemvora.tolvanmobile.apk=" +
                    (dir / "tree/elsewhere/Company Build-7.apk").string() + "\"";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string src = readFile(out);
  for (const char* loader :
       {"Result<std::string> uiDestIndexHtml()", "Result<std::string> uiDestImgZemvora_logoPng()",
        "Result<std::string> uiDestFontsAssistantLigthTtf()",
        "Result<std::string> adbAdbwinapiDll()", "Result<std::string> adbAdbExe()",
        "{\"adb/AdbWinApi.dll\", &adbAdbwinapiDll}",
        // A single file takes the asset name it is given, not its own.
        "{\"app/com.zemvora.tolvanmobile.apk\", &appComZemvoraTolvanmobileApk}"}) {
    EXPECT_NE(src.find(loader), std::string::npos) << loader;
  }
  EXPECT_EQ(src.find("Company"), std::string::npos);

  // A single file that is missing, and one given twice, stop the generator.
  for (const std::string& bad :
       {std::string(" --file \"app/x.apk=") + (dir / "tree/missing.apk").string() + "\"",
        std::string(" --file \"adb/adb.exe=") + (dir / "tree/adb/adb.exe").string() + "\"",
        std::string(" --file \"app/x.apk=\"")}) {
    SCOPED_TRACE(bad);
    const std::string failing =
        std::string("\"") + ZEMVORA_ASSETGEN + "\" --out \"" + (dir / "bad.cpp").string() +
        "\" --blobs \"" + (dir / "blobs2").string() +
        "\" --map \"adb=" + (dir / "tree/adb").string() + "\"" + bad + " 2>/dev/null";
    EXPECT_NE(std::system(failing.c_str()), 0);
  }
  fs::remove_all(dir);
}
