/*
 * Tests TVersionInfo, which reads Windows-style version information from Windows fixtures, from
 * ELF files built here and from the test program itself. Small helpers write little-endian fields
 * and build a minimal ELF whose one section holds a block from buildVersionBlock. Another helper
 * locates the block's root node so that single fields can be damaged. Each test opens a file
 * through the constructor and checks the parsed fields, the defaults when nothing is found, or the
 * EVersionInfo message. The crash test rewrites one scratch file with every truncation and every
 * single flipped byte.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TempMachineRoot.h"
#include "VersionBlockWriter.h"
#include "VersionResource.h"
#include "qcVersionInfo.h"

namespace fs = std::filesystem;

namespace {

const std::string kPe = std::string(TEST_DATA_DIR) + "/pe/";

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "verinfo-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place in the buffer and creates the directory, so the pattern
    // string must be writable.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Copies every byte up to the end of the stream; binary mode keeps the bytes unchanged.
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // trunc makes a shorter write fully replace a longer earlier file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A file rewritten in place many times; cheaper than creating it each time.
class ScratchFile {
 public:
  // Opened once for reading and writing and created with owner-only permissions if absent;
  // O_CLOEXEC keeps the descriptor out of any child process.
  explicit ScratchFile(std::string path)
      : path_(std::move(path)), fd_(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
  ~ScratchFile() { ::close(fd_); }
  const std::string& path() const { return path_; }
  void write(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::pwrite(fd_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    // pwrite at offset 0 leaves old bytes past the new length. Truncating to the new size drops
    // them, so a truncation case sees only its n bytes.
    ASSERT_EQ(::ftruncate(fd_, static_cast<off_t>(bytes.size())), 0);
  }

 private:
  std::string path_;
  int fd_;
};

void put(std::vector<uint8_t>& b, std::size_t at, uint64_t v, int bytes) {
  // Writes the low bytes of v least significant first: put(f, 16, 2, 2) stores 0x02 then 0x00.
  // Bytes above the count are dropped.
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A minimal 64-bit ELF file whose only contents are the version section
// holding `block`, as our programs carry it.
std::vector<uint8_t> elfWithVersionSection(const std::vector<uint8_t>& block) {
  const std::string names =
      std::string("\0", 1) + platform::kVersionSection + '\0' + ".shstrtab" + '\0';
  std::size_t blockAt = 64, namesAt = blockAt + block.size();
  // The header table is aligned up to 8: adding 7 and then clearing the low three bits turns 165
  // into 168 and leaves 168 as it is.
  std::size_t tableAt = (namesAt + names.size() + 7) & ~std::size_t{7};
  std::vector<uint8_t> f(tableAt + 3 * 64);
  const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  std::copy(std::begin(ident), std::end(ident), f.begin());
  put(f, 16, 2, 2);          // executable
  put(f, 18, 62, 2);         // x86-64
  put(f, 20, 1, 4);          // version
  put(f, 0x28, tableAt, 8);  // section headers
  put(f, 0x34, 64, 2);
  put(f, 0x3A, 64, 2);
  put(f, 0x3C, 3, 2);
  put(f, 0x3E, 2, 2);  // the names are section 2
  std::copy(block.begin(), block.end(), f.begin() + blockAt);
  std::copy(names.begin(), names.end(), f.begin() + namesAt);
  auto section = [&](int i, uint32_t name, uint32_t type, std::size_t at, std::size_t size) {
    std::size_t h = tableAt + i * 64;
    put(f, h, name, 4);
    put(f, h + 4, type, 4);
    put(f, h + 0x18, at, 8);
    put(f, h + 0x20, size, 8);
  };
  section(1, 1, 1, blockAt, block.size());
  // The .shstrtab name starts after the leading NUL, the version section's name and that name's
  // NUL, hence 2 plus the name's length.
  section(2, 2 + std::string(platform::kVersionSection).size(), 3, namesAt, names.size());
  return f;
}

std::vector<uint8_t> blockWith(const std::string& moduleType) {
  platform::VersionBlockContents c;
  // Release 3 shows as the letter c in the caption checked below.
  uint16_t version[4] = {8, 8, 3, 42};
  std::copy(std::begin(version), std::end(version), c.fileVersion);
  c.translations = {{0x0809, 1200}};
  c.strings = {{"ProductName", "Corvina"},
               {"LegalCopyright", "© Corvina 🦉"},
               {"ModuleType", moduleType}};
  return platform::buildVersionBlock(c);
}

// The offset of the root node of the version block in a file.
std::size_t versionBlockAt(const std::vector<uint8_t>& file) {
  // The key is stored as UTF-16. Searching its bytes, minus the two bytes of the terminating NUL,
  // finds it wherever the block sits.
  const char16_t key[] = u"VS_VERSION_INFO";
  const auto* k = reinterpret_cast<const uint8_t*>(key);
  auto it = std::search(file.begin(), file.end(), k, k + sizeof key - 2);
  EXPECT_NE(it, file.end());
  // The key sits six bytes into the node, after three 16-bit fields; the damage table writes the
  // length at root and the value length at root + 2.
  return static_cast<std::size_t>(it - file.begin()) - 6;
}

std::string errorOf(const std::string& path) {
  try {
    // Only the constructor is exercised. Any EVersionInfo it throws becomes the returned message,
    // and success gives an empty string.
    TVersionInfo v(path);
  } catch (const EVersionInfo& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(VersionInfo, ReadsWindowsFixtures) {
  struct Case {
    std::string file;
    uint16_t major, minor, release, build;
    std::string version, buildVersion, caption, product;
    TModuleType moduleType;
    std::string language, translation;
    int translations;
  } cases[] = {
      {"v8_8_10_856.exe", 8, 8, 10, 856, "8.8j", "8.8j [856]", "Corvina v8.8j [856]", "Corvina",
       mtServerAddin, "English (Australia)", "0C0904E4", 1},
      // PE32 image; no "ProductName"; release 0 shows the character before a.
      {"v8_8_0_5.exe", 8, 8, 0, 5, "8.8`", "8.8` [5]", " v8.8` [5]", "", mtUnknown,
       "English (United States)", "040904B0", 1},
      // Two translations: the strings come from the first one listed.
      {"v8_8_27_5.exe", 8, 8, 27, 5, "8.8", "8.8 [5]", "Corvina (Deutsch) v8.8 [5]",
       "Corvina (Deutsch)", mtAdmin, "German (Germany)", "040704E4", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TVersionInfo v(kPe + c.file);
    EXPECT_TRUE(v.HasVersionInfo());
    EXPECT_EQ(v.FileName(), kPe + c.file);
    EXPECT_EQ(v.Major(), c.major);
    EXPECT_EQ(v.Minor(), c.minor);
    EXPECT_EQ(v.Release(), c.release);
    EXPECT_EQ(v.Build(), c.build);
    // Version turns release into a letter: 10 gives 8.8j, 0 gives the character before a, and 27
    // gives no letter at all.
    EXPECT_EQ(v.Version(), c.version);
    EXPECT_EQ(v.BuildVersion(), c.buildVersion);
    // Caption is Product, a space, v and BuildVersion, so with no ProductName it starts with the
    // space.
    EXPECT_EQ(v.Caption(), c.caption);
    EXPECT_EQ(v.Product(), c.product);
    EXPECT_EQ(v.ModuleType(), c.moduleType);
    EXPECT_EQ(v.Language(), c.language);
    EXPECT_EQ(v.GetTranslation(0), c.translation);
    EXPECT_EQ(v.TranslationCount(), c.translations);
    EXPECT_EQ(v.FixedFileInfo().signature, platform::FixedFileInfo::kSignature);
  }
}

TEST(VersionInfo, ReadsStringValues) {
  TVersionInfo v(kPe + "v8_8_10_856.exe");
  EXPECT_EQ(v.Title(), "ClickView search engine");
  EXPECT_EQ(v.InternalName(), "cvsearch");
  EXPECT_EQ(v.Company(), "Corvina Test Software");
  EXPECT_EQ(v.Copyright(), "© 2024 Corvina Test Software");
  EXPECT_EQ(v.GetString("FileVersion"), "8.8.10.856");
  EXPECT_EQ(v.GetString("fileversion"), "8.8.10.856");  // names compare without case
  EXPECT_EQ(v.GetString("NoSuchValue"), "");

  TVersionInfo two(kPe + "v8_8_27_5.exe");
  // The second translation is reachable by index 1, though strings come from the first.
  EXPECT_EQ(two.GetTranslation(1), "040904E4");
  EXPECT_EQ(two.GetString("ModuleType"), "ADMIN");
}

TEST(VersionInfo, FilesWithoutVersionInformationKeepTheDefaults) {
  TempDir dir;
  writeFile(dir.file("empty.exe"), {});
  writeFile(dir.file("text.exe"), {'M', 'Z', 'h', 'i'});
  // A directory, an empty path, a zero-length file and a four-byte file starting MZ must all
  // behave like the fixtures that carry no version data.
  for (const std::string& path : {kPe + "no_version.exe", kPe + "missing.exe", kPe + "tiny.c", kPe,
                                  std::string(), dir.file("empty.exe"), dir.file("text.exe")}) {
    SCOPED_TRACE(path);
    TVersionInfo v(path);
    EXPECT_FALSE(v.HasVersionInfo());
    // FileName stays empty when nothing was found, rather than holding the path that was asked
    // for.
    EXPECT_EQ(v.FileName(), "");
    EXPECT_EQ(v.Product(), "Unknown");
    // Only the sum of the four default numbers is fixed here.
    EXPECT_EQ(v.Major() + v.Minor() + v.Release() + v.Build(), 4);
    EXPECT_EQ(v.Version(), "");
    EXPECT_EQ(v.BuildVersion(), "");
    EXPECT_EQ(v.Caption(), "");
    EXPECT_EQ(v.ModuleType(), mtUnknown);
    EXPECT_EQ(v.TranslationCount(), 0);
    // The unary plus turns each captureless lambda into a plain function pointer, so both fit one
    // initializer list.
    for (auto call : {+[](const TVersionInfo& v) { v.GetString("ProductName"); },
                      +[](const TVersionInfo& v) { v.GetTranslation(0); }}) {
      try {
        call(v);
        ADD_FAILURE() << "no error";
      } catch (const EVersionInfo& e) {
        EXPECT_STREQ(e.what(), "Error : NO version information");
      }
    }
  }
}

TEST(VersionInfo, ErrorTexts) {
  // A fixture with no translation fails in the constructor and reports index 0.
  EXPECT_EQ(errorOf(kPe + "no_translation.exe"), "Error : 0 : invalid translation index");

  TVersionInfo two(kPe + "v8_8_27_5.exe");
  // Indexes one below and one past the two translations are both rejected, with the index in the
  // text.
  for (int idx : {-1, 2}) {
    try {
      two.GetTranslation(idx);
      ADD_FAILURE() << idx;
    } catch (const EVersionInfo& e) {
      EXPECT_EQ(e.what(), "Error : " + std::to_string(idx) + " : invalid translation index");
    }
  }

  // Damaged copies of a fixture: the root node's key, its value length.
  const auto original = readFile(kPe + "v8_8_10_856.exe");
  const std::size_t root = versionBlockAt(original);
  struct Damage {
    std::size_t at;
    uint16_t value;
    std::string error;
  } damages[] = {
      {root + 6, 'X', "Can't load version information"},        // key no longer VS_VERSION_INFO
      {root, 0xFFF0, "Can't load version information"},         // longer than the resource
      {root + 2, 0x2000, "Can't read fixed file information"},  // value overruns the node
      {root + 2, 0, "Fixed file information record wrong size"},
      {root + 2, 48, "Fixed file information record wrong size"},
  };
  TempDir dir;
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.error + " at " + std::to_string(d.at));
    // Each damage overwrites one 16-bit field of a fresh copy, so the cases never stack.
    auto bytes = original;
    put(bytes, d.at, d.value, 2);
    writeFile(dir.file("damaged.exe"), bytes);
    EXPECT_EQ(errorOf(dir.file("damaged.exe")), d.error);
  }
}

TEST(VersionInfo, ModuleTypeSpellings) {
  struct Case {
    std::string text;
    TModuleType type;
  } cases[] = {
      {"Server", mtServer},
      {"Server AddIn", mtServerAddin},
      {"server addin", mtServerAddin},
      {"SERVER ADDIN", mtServerAddin},
      {"Client", mtClient},
      {"utility", mtUtility},
      {"Tool", mtTool},
      {"admin", mtAdmin},
      {"SvrAddin", mtUnknown},
      {"Server ", mtUnknown},
      {"Internal", mtUnknown},
      {"", mtUnknown},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    writeFile(dir.file("program"), elfWithVersionSection(blockWith(c.text)));
    TVersionInfo v(dir.file("program"));
    EXPECT_EQ(v.ModuleType(), c.type);
    EXPECT_EQ(v.Caption(), "Corvina v8.8c [42]");
    EXPECT_EQ(v.Copyright(), "© Corvina 🦉");
    EXPECT_EQ(v.Language(), "English (United Kingdom)");
  }
}

TEST(VersionInfo, LanguageNames) {
  EXPECT_EQ(platform::languageName(0x0C09), "English (Australia)");
  EXPECT_EQ(platform::languageName(0x0000), "Language Neutral");
  EXPECT_EQ(platform::languageName(0x7F7F), "Unknown language (0x7F7F)");
}

// Every truncation and every single damaged byte of a Windows fixture and of
// an ELF file either reads or gives one of the unit's errors; nothing else
// escapes and nothing is read outside the file (run under a sanitizer to
// see the latter).
TEST(VersionInfo, DamagedFilesNeverCrash) {
  TempDir dir;
  ScratchFile file(dir.file("damaged"));
  // Two Windows fixtures and a generated ELF are each cut at every length below full, and then
  // have each byte inverted in turn.
  for (const auto& original : {readFile(kPe + "v8_8_10_856.exe"), readFile(kPe + "v8_8_0_5.exe"),
                               elfWithVersionSection(blockWith("Admin"))}) {
    auto attempt = [&](const std::vector<uint8_t>& bytes) {
      file.write(bytes);
      try {
        // Any outcome other than success or EVersionInfo, such as another exception or a crash,
        // fails the test.
        TVersionInfo v(file.path());
      } catch (const EVersionInfo&) {
      }
    };
    for (std::size_t n = 0; n < original.size(); ++n)
      attempt(std::vector<uint8_t>(original.begin(), original.begin() + n));
    for (std::size_t at = 0; at < original.size(); ++at) {
      auto bytes = original;
      // XOR with 0xFF changes every bit, so the byte always differs from the original.
      bytes[at] ^= 0xFF;
      attempt(bytes);
    }
  }
}

// The build gives our programs their version information from one place; a
// program reads its own from its file.
TEST(VersionInfo, ProgramsCarryTheirOwnVersion) {
  // The default constructor reads the running program, whose path is the canonical target of
  // /proc/self/exe.
  TVersionInfo self;
  ASSERT_TRUE(self.HasVersionInfo());
  EXPECT_EQ(self.FileName(), fs::canonical("/proc/self/exe").string());
  std::string version = std::to_string(self.Major()) + "." + std::to_string(self.Minor()) + "." +
                        std::to_string(self.Release()) + "." + std::to_string(self.Build());
  // PROJECT_VERSION must equal the four numbers joined by dots in the order Major, Minor, Release,
  // Build.
  EXPECT_EQ(version, PROJECT_VERSION);
  EXPECT_EQ(self.Product(), "Corvina");
  EXPECT_EQ(self.Title(), "Version information test");
  EXPECT_EQ(self.InternalName(), "version_info_test");
  EXPECT_EQ(self.ModuleType(), mtUtility);
  EXPECT_EQ(self.GetString("FileVersion"), PROJECT_VERSION);

  TVersionInfo engine(std::string(BIN_DIR) + "/cvsearch");
  ASSERT_TRUE(engine.HasVersionInfo());
  EXPECT_EQ(engine.ModuleType(), mtServerAddin);
  EXPECT_EQ(engine.BuildVersion(), self.BuildVersion());
  EXPECT_EQ(engine.Caption(), "Corvina v" + self.BuildVersion());
  EXPECT_EQ(engine.Copyright(), self.Copyright());
  EXPECT_NE(engine.Company(), "");

  // The engine's banner shows its own version ("/?" prints it with the usage
  // and ends; the machine root keeps the run off this machine's folders).
  TempMachineRoot root;
  std::string banner;
  // Standard input from /dev/null keeps the program from waiting for input. If popen fails, the
  // banner stays empty and the check below fails.
  if (FILE* out = ::popen(BIN_DIR "/cvsearch /? </dev/null", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, out)) banner += line;
    ::pclose(out);
  }
  EXPECT_NE(banner.find("cvsearch " + engine.Version() + " [" + std::to_string(engine.Build()) +
                        "] " + engine.Copyright() + "\r\n"),
            std::string::npos)
      << banner;
}
