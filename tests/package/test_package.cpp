// The Debian package as users get it, made by CPack from this tree's product
// (the package_build step): its control fields, its files, lintian's and
// desktop-file-validate's verdicts, and the installer unpacked from it with
// dpkg-deb and started on an X server of the suite's own, which must show
// its window with the page from the unpacked tree alone and end on the
// page's "/shutdown".
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.hpp"
#include "x_display.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zemvora::test::InstallerProcess;
using zemvora::test::readFile;
using zemvora::test::runTool;
using zemvora::test::ToolRun;

namespace {

constexpr const char* kPackage = "zemvora-installer";
// Relative, without a leading slash, because it is appended both to the unpacking folder by
// unpacked() and to "./" for the archive listing.
constexpr const char* kModule = "usr/lib/zemvora-installer/zemvora-window-gtk.so";
// Sides in pixels. A size listed here must be in the package as a PNG of exactly that size, and a
// packaged icon of a size not listed fails the comparison of the file lists.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// A final newline adds no empty line, but blank lines inside the text are kept: "a\n\nb\n" gives
// "a", "", "b". Empty text gives no lines, so front() and [0] need a check first.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The status is optional; a run without one is shown as "none".
std::string describe(const ToolRun& run) {
  return "status " + (run.status ? std::to_string(*run.status) : std::string("none")) + "\nout:\n" +
         run.out + "\nerr:\n" + run.err;
}

// "Key: value" paragraphs (control fields, copyright stanzas): continuation
// lines, which start with a blank, join their field's value after a newline.
using Paragraph = std::map<std::string, std::string>;
// Starts with one empty paragraph so that back() is valid from the first line on. Returns an empty
// vector for text without fields, which callers check before they take the first paragraph.
std::vector<Paragraph> paragraphsOf(const std::string& text) {
  std::vector<Paragraph> paragraphs(1);
  std::string key;
  for (const std::string& line : linesOf(text)) {
    if (line.empty()) {
      // Several blank lines in a row open one new paragraph, not several.
      if (!paragraphs.back().empty()) paragraphs.emplace_back();
    } else if (line[0] == ' ' || line[0] == '\t') {
      // The line keeps its leading blank, which the checks on Description and on the licence text
      // count on.
      if (!key.empty()) paragraphs.back()[key] += "\n" + line;
    } else if (const size_t colon = line.find(':'); colon != std::string::npos) {
      // Splits at the first colon, so a value such as a URL keeps its own colons. A field with
      // nothing but blanks after the colon gets "".
      key = line.substr(0, colon);
      const size_t value = line.find_first_not_of(' ', colon + 1);
      paragraphs.back()[key] = value == std::string::npos ? "" : line.substr(value);
    }
  }
  // A blank line at the end of the text leaves an empty paragraph behind.
  if (paragraphs.back().empty()) paragraphs.pop_back();
  return paragraphs;
}

// The package names of a relation field ("a (>= 1), b | c" gives a, b, c).
std::set<std::string> packagesIn(const std::string& field) {
  std::set<std::string> names;
  // A name counts at the start of the field or after a comma or bar, so versions in parentheses
  // are passed over: "libc6 (>= 2.34), zlib1g" gives libc6 and zlib1g. The pattern needs at least
  // two characters.
  static const std::regex name("(?:^|[,|])\\s*([a-z0-9][a-z0-9+.-]+)");
  for (std::sregex_iterator it(field.begin(), field.end(), name), end; it != end; ++it) {
    names.insert((*it)[1].str());
  }
  return names;
}

// The installed packages that hold `paths`: path → package, for those that
// one holds. With merged /usr, a file may be known under /lib or /usr/lib:
// both are asked, in one query.
std::map<std::string, std::string> owningPackages(const std::set<std::string>& paths) {
  std::vector<std::string> command = {"dpkg-query", "--search"};
  for (const std::string& path : paths) {
    command.push_back(path);
    // The other spelling of the same file: "/usr/lib/x" is also asked as "/lib/x", and "/lib/x" as
    // "/usr/lib/x".
    command.push_back(path.rfind("/usr/", 0) == 0 ? path.substr(4) : "/usr" + path);
  }
  // "package[:arch][, package...]: path" per file found.
  std::map<std::string, std::string> owners;
  // The exit status is left aside: dpkg-query reports failure as soon as one path is unknown, and
  // with two spellings per file that is the normal case.
  for (const std::string& line : linesOf(runTool(command).out)) {
    const size_t colonBlank = line.find(": ");
    if (colonBlank == std::string::npos) continue;
    std::string path = line.substr(colonBlank + 2);
    // Turns the spelling that dpkg knows back into the one the caller asked with, so that the
    // caller can look its own path up in the result.
    if (!paths.count(path)) path = path.rfind("/usr/", 0) == 0 ? path.substr(4) : "/usr" + path;
    // Cuts at the architecture or at a second holder: "libc6:amd64: /lib/x" gives "libc6", and of
    // several holders the first is kept.
    owners[path] = line.substr(0, line.find_first_of(":,"));
  }
  return owners;
}

// Each shared library that `program` names as needed, with the path where
// the dynamic loader finds it on this machine ("" when it does not).
std::map<std::string, std::string> neededLibraries(const std::string& program) {
  // Joins two tools: readelf names the libraries the program itself asks for, and ldd tells where
  // they are found. ldd alone would also list the libraries of those libraries, which are their
  // own packages' concern.
  std::map<std::string, std::string> needed;
  static const std::regex neededEntry("\\(NEEDED\\)\\s+Shared library: \\[([^\\]]+)\\]");
  const std::string dynamic = runTool({"readelf", "--dynamic", "--wide", program}).out;
  for (std::sregex_iterator it(dynamic.begin(), dynamic.end(), neededEntry), end; it != end; ++it) {
    // Stays "" unless ldd gives a path below.
    needed[(*it)[1].str()] = "";
  }
  // "name => path (address)", or "path (address)" for the loader itself.
  static const std::regex resolved("^\\s*(?:(\\S+) => )?(/\\S+) \\(0x[0-9a-f]+\\)$");
  for (const std::string& line : linesOf(runTool({"ldd", program}).out)) {
    std::smatch m;
    // Lines without a path, such as "libx.so => not found" or the kernel's linux-vdso entry, do
    // not match and are skipped.
    if (!std::regex_match(line, m, resolved)) continue;
    const std::string path = m[2].str();
    // The loader's line may have no "name =>" part; its file name then serves as the name, so
    // "/lib64/ld-linux-x86-64.so.2" is looked up as "ld-linux-x86-64.so.2".
    const std::string soname = m[1].matched ? m[1].str() : fs::path(path).filename().string();
    // Indirect libraries have no entry in the map and are dropped here.
    if (auto entry = needed.find(soname); entry != needed.end()) entry->second = path;
  }
  return needed;
}

// Finds, unpacks and reads the package once for the suite, and shares the results with the tests
// through static members. SetUp then checks those results before each test, so a missing or broken
// package fails with its reason instead of as a string of odd mismatches.
class DebianPackage : public ::testing::Test {
 protected:
  // Makes no assertions itself; what it could not get stays empty for SetUp to report. The members
  // are cleared first because GoogleTest calls this again for each round of a repeated run in the
  // same process.
  static void SetUpTestSuite() {
    debs_.clear();
    deb_.clear();
    root_.clear();
    unpack_ = {};
    fields_.clear();
    std::error_code ec;
    // With the error code, a folder that is not there gives an empty loop instead of an exception,
    // and SetUp reports zero packages.
    for (const auto& entry : fs::directory_iterator(ZEMVORA_PACKAGE_DIR, ec)) {
      if (entry.path().extension() == ".deb") debs_.push_back(entry.path().string());
    }
    // With two packages, say one left from an earlier build, it would be unclear which is under
    // test, so neither is unpacked.
    if (debs_.size() != 1) return;
    deb_ = debs_.front();
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/package-test-XXXXXX";
    if (const char* made = ::mkdtemp(tmpl)) root_ = made;
    unpack_ = runTool({"dpkg-deb", "--extract", deb_, root_});
    if (auto control = paragraphsOf(runTool({"dpkg-deb", "--field", deb_}).out); !control.empty()) {
      fields_ = control.front();
    }
  }

  static void TearDownTestSuite() {
    std::error_code ec;
    // root_ is empty when no folder was made.
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  void SetUp() override {
    // Checked first, since the two checks below mean something only when there was one package to
    // unpack.
    ASSERT_EQ(debs_.size(), 1u) << "expected one package in " << ZEMVORA_PACKAGE_DIR
                                << " (made by the package_build step)";
    ASSERT_EQ(unpack_.status, 0) << describe(unpack_);
    ASSERT_FALSE(fields_.empty()) << "no control fields in " << deb_;
  }

  static std::string unpacked(const std::string& path) { return root_ + "/" + path; }

  // Written by SetUpTestSuite. Tests read fields_ with [], which adds an empty entry for a field
  // that is absent: the comparison then fails on "" and nothing is thrown.
  static inline std::vector<std::string> debs_;
  static inline std::string deb_;
  static inline std::string root_;
  static inline ToolRun unpack_;
  static inline Paragraph fields_;
};

// ------------------------------------------------------------------ control

TEST_F(DebianPackage, ControlFieldsDescribeTheInstaller) {
  // The output ends in a newline, which is cut off below.
  const std::string arch = runTool({"dpkg", "--print-architecture"}).out;
  const std::map<std::string, std::string> expected = {
      {"Package", kPackage},
      {"Version", ZEMVORA_PACKAGE_VERSION},
      {"Architecture", arch.substr(0, arch.find('\n'))},
      {"Section", "utils"},
      {"Priority", "optional"},
      // The udev rules that let a user reach a USB phone.
      {"Recommends", "android-sdk-platform-tools-common"},
  };
  for (const auto& [field, value] : expected) {
    EXPECT_EQ(fields_[field], value) << field;
  }
  // For version 1.2 on amd64 this would be "zemvora-installer_1.2_amd64.deb".
  EXPECT_EQ(fs::path(deb_).filename().string(), std::string(kPackage) + "_" +
                                                    ZEMVORA_PACKAGE_VERSION + "_" +
                                                    expected.at("Architecture") + ".deb");
  // The whole field must be a name, one blank and an address with a single @ in angle brackets.
  EXPECT_TRUE(std::regex_match(fields_["Maintainer"], std::regex("[^<>]*\\S <[^@<> ]+@[^@<> ]+>")))
      << fields_["Maintainer"];

  // A synopsis line, then a long description of indented lines.
  const auto description = linesOf(fields_["Description"]);
  // One synopsis line and at least two more; also guards the indexing below.
  ASSERT_GE(description.size(), 3u) << fields_["Description"];
  EXPECT_FALSE(description[0].empty());
  EXPECT_LE(description[0].size(), 80u) << description[0];
  for (size_t i = 1; i < description.size(); ++i) {
    EXPECT_EQ(description[i][0], ' ') << description[i];
    // 81 is the leading blank plus 80 characters of text.
    EXPECT_LE(description[i].size(), 81u) << description[i];
  }
}

TEST_F(DebianPackage, DependsNameThePackageOfEveryLibraryThatItsProgramsAndTheEmbeddedAdbLink) {
  const std::set<std::string> depends = packagesIn(fields_["Depends"]);
  // Named outright, so that they are required whatever the lookup below finds.
  for (const char* name : {"libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "zlib1g"}) {
    EXPECT_TRUE(depends.count(name)) << name << " missing from Depends: " << fields_["Depends"];
  }
  // The installer writes its embedded adb client out and runs it, so the
  // libraries that client loads must be installed with the package.
  for (const std::string& program : {unpacked("usr/bin/zemvora-installer"), unpacked(kModule),
                                     std::string(ZEMVORA_PRODUCT_ADB)}) {
    SCOPED_TRACE(program);
    const auto needed = neededLibraries(program);
    // Without this, a program that readelf could not read would pass with nothing checked.
    EXPECT_FALSE(needed.empty());
    std::set<std::string> paths;
    for (const auto& [soname, path] : needed) {
      // A library that is not found fails here once and is then left out of the package lookup.
      EXPECT_FALSE(path.empty()) << soname << " not found on this machine";
      if (!path.empty()) paths.insert(path);
    }
    const auto owners = owningPackages(paths);
    for (const auto& [soname, path] : needed) {
      if (path.empty()) continue;
      const auto owner = owners.find(path);
      // An ASSERT, because the next line reads through the iterator.
      ASSERT_NE(owner, owners.end()) << "no package holds " << path;
      EXPECT_TRUE(depends.count(owner->second)) << owner->second << " (for " << soname
                                                << ") missing from Depends: " << fields_["Depends"];
    }
  }
}

// ------------------------------------------------------------------ files

TEST_F(DebianPackage, HoldsTheProductAloneInTheStandardLayout) {
  // Path to mode, spelled as "dpkg-deb --contents" prints them. The maps are compared whole, so a
  // file too many fails just as a missing one or a wrong mode does.
  std::map<std::string, std::string> expected = {
      {"./usr/bin/zemvora-installer", "-rwxr-xr-x"},
      {std::string("./") + kModule, "-rw-r--r--"},
      {"./usr/share/applications/zemvora-installer.desktop", "-rw-r--r--"},
      {"./usr/share/man/man1/zemvora-installer.1.gz", "-rw-r--r--"},
      {"./usr/share/doc/zemvora-installer/copyright", "-rw-r--r--"},
      {"./usr/share/doc/zemvora-installer/changelog.gz", "-rw-r--r--"},
  };
  for (int size : kIconSizes) {
    const std::string n = std::to_string(size);
    expected["./usr/share/icons/hicolor/" + n + "x" + n + "/apps/zemvora-installer.png"] =
        "-rw-r--r--";
  }

  const auto list = runTool({"dpkg-deb", "--contents", deb_});
  ASSERT_EQ(list.status, 0) << describe(list);
  std::map<std::string, std::string> files;
  for (const std::string& line : linesOf(list.out)) {
    std::istringstream entry(line);
    std::string mode, owner, size, date, time, path;
    // Columns are split at blanks: mode, owner/group, size, date, time, path.
    entry >> mode >> owner >> size >> date >> time >> path;
    EXPECT_EQ(owner, "root/root") << line;
    // Folders must have the usual mode, but their names are not compared; the paths of the files
    // already imply the layout.
    if (mode[0] == 'd') {
      EXPECT_EQ(mode, "drwxr-xr-x") << line;
    } else {
      files[path] = mode;
    }
  }
  EXPECT_EQ(files, expected);
}

TEST_F(DebianPackage, MenuEntryStartsTheCommandOnPathWithTheLogoIcon) {
  const std::string entry = unpacked("usr/share/applications/zemvora-installer.desktop");
  const auto validate = runTool({"desktop-file-validate", entry});
  EXPECT_EQ(validate.status, 0) << describe(validate);
  // Warnings and hints leave the exit status at 0, so the output must be empty as well.
  EXPECT_EQ(validate.out + validate.err, "");

  std::map<std::string, std::string> keys;
  const auto lines = linesOf(readFile(entry));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "[Desktop Entry]");
  for (const std::string& line : lines) {
    // Splits at the first "=". Group headings and blank lines have none and are passed over, and
    // "Name[he]" stays one key with its language.
    if (const size_t eq = line.find('='); eq != std::string::npos) {
      keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  const std::map<std::string, std::string> expected = {
      {"Type", "Application"},       {"Name", "Zemvora"},           {"Name[he]", "זמוורה"},
      {"Exec", "zemvora-installer"}, {"Icon", "zemvora-installer"}, {"Terminal", "false"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(keys[key], value) << key;

  // The command is the packaged executable on PATH; the icon is the theme's
  // at each size, as large as its folder says.
  EXPECT_TRUE(fs::is_regular_file(unpacked("usr/bin/" + keys["Exec"])));
  for (int size : kIconSizes) {
    const std::string n = std::to_string(size);
    const std::string icon =
        unpacked("usr/share/icons/hicolor/" + n + "x" + n + "/apps/" + keys["Icon"] + ".png");
    const auto seen = runTool({"identify", "-format", "%m %wx%h %[channels]", icon});
    // The format gives for example "PNG 48x48 srgba"; the final "a" requires an alpha channel.
    EXPECT_EQ(seen.out, "PNG " + n + "x" + n + " srgba") << icon << "\n" << seen.err;
  }
}

TEST_F(DebianPackage, CopyrightNamesTheEmbeddedAdbClientAndChangelogTheVersion) {
  const auto copyright =
      paragraphsOf(readFile(unpacked("usr/share/doc/zemvora-installer/copyright")));
  ASSERT_FALSE(copyright.empty());
  EXPECT_EQ(copyright[0].at("Format"),
            "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");
  std::string adbLicense;
  bool apacheText = false;
  for (const Paragraph& p : copyright) {
    // The stanza for adb's files gives just the short licence name; a stanza with a License but no
    // Files carries the licence text itself.
    if (p.count("Files") && p.at("Files") == "adb/*")
      adbLicense = p.count("License") ? p.at("License") : "";
    // The newline after the name means that text follows it, as paragraphsOf joins continuation
    // lines that way.
    if (!p.count("Files") && p.count("License") && p.at("License").rfind("Apache-2.0\n", 0) == 0) {
      apacheText =
          p.at("License").find("/usr/share/common-licenses/Apache-2.0") != std::string::npos;
    }
  }
  EXPECT_EQ(adbLicense, "Apache-2.0");
  EXPECT_TRUE(apacheText) << "no Apache-2.0 paragraph pointing at the common licence text";

  const auto changelog = runTool({"gzip", "--decompress", "--stdout",
                                  unpacked("usr/share/doc/zemvora-installer/changelog.gz")});
  ASSERT_EQ(changelog.status, 0) << describe(changelog);
  // The newest entry stands at the top of a Debian changelog, so its first line must begin with
  // this package and version.
  EXPECT_EQ(linesOf(changelog.out)
                .front()
                .rfind(std::string(kPackage) + " (" + ZEMVORA_PACKAGE_VERSION + ") ", 0),
            0u)
      << changelog.out;
}

TEST_F(DebianPackage, LintianFindsNoErrorsOrWarnings) {
  const auto lintian = runTool({"lintian", deb_}, "", 240s);
  EXPECT_EQ(lintian.status, 0) << describe(lintian);
  for (const std::string& line : linesOf(lintian.out)) {
    // Checked besides the status because warnings need not change it. Lines of lower severity,
    // such as "I: ", are allowed.
    EXPECT_TRUE(line.rfind("E: ", 0) != 0 && line.rfind("W: ", 0) != 0) << line;
  }
}

// ------------------------------------------------------------------ unpacked

TEST_F(DebianPackage, UnpackedInstallerShowsThePageInItsWindowAndEndsOnShutdown) {
  // Declared before the installer, so it is destroyed after it and the display outlasts the
  // process that draws on it.
  zemvora::test::XServer x(1280, 1024);
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start: " << x.errors();

  InstallerProcess::Options options;
  options.command = {unpacked("usr/bin/zemvora-installer")};
  options.env["DISPLAY"] = x.display();
  InstallerProcess installer(options);
  ASSERT_TRUE(installer.waitStarted(30s)) << installer.stderrText();
  // Kept now, to check after the exit that the folder is gone.
  const std::string staging = installer.stagingDir();

  // The client it stages is Debian's, as embedded.
  const std::string client = readFile(ZEMVORA_PRODUCT_ADB);
  // Two empty texts would compare equal, so the reference must hold something first.
  ASSERT_FALSE(client.empty());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two whole binaries.
  EXPECT_TRUE(readFile(staging + "/adb") == client) << "staged client differs";

  const std::string window = zemvora::test::findWindow(x.display(), installer.pid(), "Zemvora");
  ASSERT_FALSE(window.empty()) << installer.stderrText();
  // The window module is the unpacked tree's own.
  const std::string maps = readFile("/proc/" + std::to_string(installer.pid()) + "/maps");
  // The maps file lists resolved paths, hence the canonical form. It is read after the window was
  // found, when the module must have been loaded, and before the shutdown, while /proc still has
  // the process.
  EXPECT_NE(maps.find(fs::weakly_canonical(unpacked(kModule)).string()), std::string::npos)
      << "the unpacked module is not loaded";

  fs::create_directories(ZEMVORA_ARTIFACTS_DIR);
  const std::string shot = std::string(ZEMVORA_ARTIFACTS_DIR) + "/package-window.png";
  const auto seen = zemvora::test::waitForDrawnPage(x.display(), window, shot);
  EXPECT_EQ(seen.corners, zemvora::test::kDrawnPageCorners) << "see " << shot;
  EXPECT_GT(seen.colours, zemvora::test::kDrawnPageMinColours) << "see " << shot;

  // The answer may be cut off by the process's end; only the end counts.
  installer.post("/shutdown");
  // No exit within 30 s leaves the result without a value, which differs from 0 and fails too.
  EXPECT_EQ(installer.waitExit(30s), 0) << installer.stderrText();
  EXPECT_FALSE(fs::exists(staging)) << staging;
  // Read again after the exit, so that complaints made while shutting down are included.
  const std::string err = installer.stderrText();
  for (const char* complaint : {"window module", "No window", "No display"}) {
    EXPECT_EQ(err.find(complaint), std::string::npos) << err;
  }
}

}  // namespace
