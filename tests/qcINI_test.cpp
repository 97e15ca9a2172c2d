/*
 * Tests INI-file access, by path and through TINI, on files in a fresh temporary folder. Reading a
 * missing key writes its default back, while present values are parsed without rewriting the file.
 * A write changes only its own line and keeps the encoding, line breaks, comments and permissions;
 * it goes through symbolic links and holds a lock, so two processes lose no updates. Names the
 * format cannot hold are refused. A file that cannot be decoded, read or written is left
 * untouched, and the failure shows as EIniFileException "Unable to write to" plus the path.
 */
#include "qcINI.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "PrivateProfile.h"

namespace fs = std::filesystem;

namespace {

class IniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's to make a folder of its own; TearDown removes it with everything
    // inside.
    char tmpl[] = "/tmp/qcini_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    file_ = dir_ + "/QX8comms.ini";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string readFile() const {
    // Binary mode keeps CR LF pairs and leading marks, so comparisons are byte for byte.
    std::ifstream in(file_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void writeFile(const std::string& text) const { std::ofstream(file_, std::ios::binary) << text; }

  std::string dir_;
  std::string file_;
};

TEST_F(IniTest, MissingKeysGetTheirDefaultWrittenBack) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> get;  // returns the result as text
    std::string result;
    std::string file;  // the whole file afterwards
  } cases[] = {
      {"INIgetInteger",
       [](const std::string& f) {
         return std::to_string(INIgetInteger(f, "QXsvr", "XMLport", 16001));
       },
       "16001", "[QXsvr]\nXMLport=16001\n"},
      {"INIgetString",
       [](const std::string& f) { return INIgetString(f, "QXsvr", "SVRip", "127.0.0.1"); },
       "127.0.0.1", "[QXsvr]\nSVRip=127.0.0.1\n"},
      {"INIgetBoolean true",
       [](const std::string& f) { return std::to_string(INIgetBoolean(f, "QX", "Tracing", true)); },
       "1", "[QX]\nTracing=1\n"},
      {"INIgetBoolean false",
       [](const std::string& f) {
         return std::to_string(INIgetBoolean(f, "QX", "Tracing", false));
       },
       "0", "[QX]\nTracing=0\n"},
      {"GetBoolean",
       [](const std::string& f) { return std::to_string(TINI(f).GetBoolean("QX", "On", true)); },
       "1", "[QX]\nOn=1\n"},
      {"GetCardinal as signed bits",
       [](const std::string& f) {
         // 4294967295 is stored as the signed 32-bit value with the same bits, -1.
         return std::to_string(TINI(f).GetCardinal("QX", "Mask", 4294967295u));
       },
       "4294967295", "[QX]\nMask=-1\n"},
      {"GetInteger negative",
       [](const std::string& f) { return std::to_string(TINI(f).GetInteger("QX", "Gap", -5)); },
       "-5", "[QX]\nGap=-5\n"},
      {"GetList writes an empty value",
       [](const std::string& f) {
         // The stale item shows that GetList clears its output. With no value it returns false and
         // writes an empty value.
         std::vector<std::string> items{"stale"};
         const bool held = TINI(f).GetList("QX", "Items", items);
         return std::to_string(held) + ":" + std::to_string(items.size());
       },
       "0:0", "[QX]\nItems=\n"},
  };
  // Each case starts without a file, so the first read creates one that holds only the section and
  // the default.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file_);
    EXPECT_EQ(c.get(file_), c.result);
    EXPECT_EQ(readFile(), c.file);
    // A second read finds the key and leaves the file as it is.
    EXPECT_EQ(c.get(file_), c.result);
    EXPECT_EQ(readFile(), c.file);
  }
}

TEST_F(IniTest, PresentValuesAreReadAndNotRewritten) {
  struct Case {
    std::string value;
    int32_t pathInteger;  // INIgetInteger with default 7
    bool pathBoolean;     // INIgetBoolean with default true
    bool classBoolean;    // TINI.GetBoolean with default true
    uint32_t cardinal;    // TINI.GetCardinal with default 9
  } cases[] = {
      {"", 7, false, false, 9},
      {"1", 1, true, true, 1},
      {"T", 7, true, true, 9},
      {"t", 7, true, false, 9},
      {"true", 7, true, false, 9},
      {"TRUE", 7, true, false, 9},
      {"Tomorrow", 7, true, false, 9},
      {"0", 0, false, false, 0},
      {"yes", 7, false, false, 9},
      {"12", 12, false, false, 12},
      {"$1F", 31, false, false, 31},
      {"-1", -1, false, false, 4294967295u},
      {"4294967295", 7, false, false, 9},
      {"12abc", 7, false, false, 9},
  };
  // INIgetInteger takes decimal and "$" hex ("$1F" gives 31); it falls back to 7 on an empty
  // value, trailing junk or a value beyond signed 32 bits. INIgetBoolean is true for "1" or any
  // value starting with T or t, TINI.GetBoolean only for "1" and "T". An empty value makes both
  // booleans false rather than the default. GetCardinal reads the signed value and keeps its bits,
  // so "-1" gives 4294967295.
  for (const auto& c : cases) {
    SCOPED_TRACE("value \"" + c.value + "\"");
    const std::string text = "[S]\nK=" + c.value + "\n";
    writeFile(text);
    EXPECT_EQ(INIgetString(file_, "S", "K", "default"), c.value);
    EXPECT_EQ(INIgetInteger(file_, "S", "K", 7), c.pathInteger);
    EXPECT_EQ(INIgetBoolean(file_, "S", "K", true), c.pathBoolean);
    TINI ini(file_);
    EXPECT_EQ(ini.GetBoolean("S", "K", true), c.classBoolean);
    EXPECT_EQ(ini.GetCardinal("S", "K", 9), c.cardinal);
    // Every key was present, so none of the reads wrote to the file.
    EXPECT_EQ(readFile(), text);
  }
}

TEST_F(IniTest, NamesCompareWithoutCaseAndTheRestOfTheFileIsKept) {
  const std::string original =
      "\xEF\xBB\xBF; settings of the library server link\n"
      "\n"
      "[QXsvr]\n"
      "; the server's address\n"
      "SVRip=10.1.2.3\n"
      "XMLport=16001\n"
      "\n"
      "; the add-in\n"
      "[QX8_CVFservice]\n"
      "Name=Vidéos\n"
      "; trailing note\n";
  writeFile(original);
  // An unusual mode is set so the check below can show that a rewrite keeps the file's
  // permissions.
  chmod(file_.c_str(), 0640);

  EXPECT_EQ(INIgetString(file_, "qxsvr", "svrIP", "x"), "10.1.2.3");
  EXPECT_EQ(INIgetString(file_, "qx8_cvfSERVICE", "NAME", "x"), "Vidéos");
  EXPECT_EQ(readFile(), original);

  // Section and key names match without case. The XMLport line is replaced under the header
  // "[QXsvr]", and Cycle joins the existing add-in section; no new header with the caller's
  // spelling is made.
  INIputString(file_, "QXSVR", "xmlport", "16005");
  INIputString(file_, "qx8_cvfservice", "Cycle", "10");
  const std::string now = readFile();
  EXPECT_TRUE(now.starts_with("\xEF\xBB\xBF; settings of the library server link\n")) << now;
  for (const char* kept :
       {"[QXsvr]\n", "; the server's address\nSVRip=10.1.2.3\n", "; the add-in\n",
        "[QX8_CVFservice]\n", "Name=Vidéos\n", "; trailing note\n"})
    EXPECT_NE(now.find(kept), std::string::npos) << kept << " missing from\n" << now;
  EXPECT_EQ(INIgetInteger(file_, "QXsvr", "XMLport", 0), 16005);
  EXPECT_EQ(INIgetInteger(file_, "QX8_CVFservice", "Cycle", 0), 10);
  EXPECT_EQ(now.find("XMLport=16001"), std::string::npos);
  EXPECT_EQ(now.find("[QXSVR]"), std::string::npos) << "section duplicated:\n" << now;
  EXPECT_EQ(now.find("[qx8_cvfservice]"), std::string::npos) << "section duplicated:\n" << now;

  struct stat st {};
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The rewrite leaves no temporary file beside the settings file.
  EXPECT_FALSE(fs::exists(file_ + ".tmp"));
}

// Only the line being written changes: the rest of the file, lines that are
// neither section, key nor comment included, stays byte for byte.
TEST_F(IniTest, AWriteChangesOnlyItsOwnLine) {
  // In each case a single INIputString is applied to the whole text in before, and after is the
  // exact file expected.
  struct Case {
    const char* name;
    std::string before;
    const char *section, *key, *value;
    std::string after;
  } cases[] = {
      {"padded value keeps its spacing", "[S]\r\nName =  old  \r\nother text\r\n", "S", "name",
       "new", "[S]\r\nName =  new  \r\nother text\r\n"},
      {"repeated section: the first key wins", "[A]\nx=1\n\n[B]\nk=2\n[a]\ny=3\nx=4\n", "A", "y",
       "9", "[A]\nx=1\n\n[B]\nk=2\n[a]\ny=9\nx=4\n"},
      {"new key after the first appearance's last key", "[A]\nx=1\n; about B\n[B]\n[A]\nz=2\n", "a",
       "New", "v", "[A]\nx=1\nNew=v\n; about B\n[B]\n[A]\nz=2\n"},
      {"new section at the end, CR LF kept", "junk line\r\n[A]\r\nx=1", "B", "k", "v",
       "junk line\r\n[A]\r\nx=1\r\n\r\n[B]\r\nk=v\r\n"},
      {"new key in a section that has none, last line without a break", "[A]", "A", "k", "v",
       "[A]\nk=v\n"},
      {"same value writes nothing", "[A]\n  k = v \n", "A", "K", "v", "[A]\n  k = v \n"},
  };
  // The padded value keeps its spaces. With [A] and [a] treated as one section, the key is written
  // where it first appears. A new key goes after the last key of the section's first appearance,
  // before the comment about B. A new section follows a blank line and uses the file's CR LF,
  // adding the missing final break. A file without breaks gets LF. An equal value writes nothing,
  // whatever the spacing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(c.before);
    INIputString(file_, c.section, c.key, c.value);
    EXPECT_EQ(readFile(), c.after);
    EXPECT_EQ(INIgetString(file_, c.section, c.key, "?"), c.value);
  }
}

// Prefixes the byte-order mark for the chosen order, then splits each code unit into its high and
// low byte in that order.
std::string Utf16(const std::u16string& text, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t u : text) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    bytes += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return bytes;
}

// A file saved by a Windows editor in UTF-16 or with a UTF-8 mark reads as
// it is, and a write stores it back in the same encoding, losing nothing.
TEST_F(IniTest, MarkedEncodingsAreReadAndWrittenBackAsTheyWere) {
  const std::u16string before = u"[QXsvr]\r\nSVRip=10.0.0.5\r\nXMLport=16005\r\nTestGap=30\r\n";
  const std::u16string after =
      u"[QXsvr]\r\nSVRip=10.0.0.5\r\nXMLport=16005\r\nTestGap=30\r\nSVRnet=Lé\r\n";
  struct Case {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"UTF-16 LE", Utf16(before, false), Utf16(after, false)},
      {"UTF-16 BE", Utf16(before, true), Utf16(after, true)},
      {"UTF-8 with a mark",
       "\xEF\xBB\xBF[QXsvr]\r\nSVRip=10.0.0.5\r\nXMLport=16005\r\nTestGap=30\r\n",
       "\xEF\xBB\xBF[QXsvr]\r\nSVRip=10.0.0.5\r\nXMLport=16005\r\nTestGap=30\r\nSVRnet=Lé\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(c.before);
    // Reading present keys must leave the bytes alone. The appended key, with its non-ASCII value
    // and CR LF, has to come back in the file's own encoding.
    EXPECT_EQ(INIgetString(file_, "QXsvr", "SVRip", "127.0.0.1"), "10.0.0.5");
    EXPECT_EQ(INIgetInteger(file_, "QXsvr", "XMLport", 16001), 16005);
    EXPECT_EQ(readFile(), c.before) << "a present key was written";
    INIputString(file_, "QXsvr", "SVRnet", "Lé");
    EXPECT_EQ(readFile(), c.after);
    EXPECT_EQ(INIgetInteger(file_, "QXsvr", "TestGap", 0), 30);
  }
}

// A file that does not decode is never replaced: the write fails and the
// file keeps every byte.
TEST_F(IniTest, AnUndecodableFileIsNeverRewritten) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"UTF-16 of odd length", "\xFF\xFE[\0S\0]"},
      {"UTF-16 with a lone surrogate", std::string("\xFF\xFE[\0S\0]\0\n\0\x00\xD8", 12)},
      {"UTF-16 without a mark", std::string("[\0S\0]\0\n\0k\0=\0\x31\0", 14)},
  };
  // The first case is built from a C string, so it stops at the first \0 and holds only the mark
  // and "[", three bytes. The third case has no mark and contains zero bytes, and it is refused as
  // well.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(c.bytes);
    // Reading a missing key tries to write the default, so the read reports the same write
    // failure.
    const std::string expected = "Unable to write to " + file_;
    try {
      INIgetInteger(file_, "S", "k", 16001);
      ADD_FAILURE() << "no error";
    } catch (const EIniFileException& e) {
      EXPECT_EQ(e.what(), expected);
    }
    EXPECT_THROW(INIputString(file_, "S", "k", "2"), EIniFileException);
    EXPECT_EQ(readFile(), c.bytes);
  }
  // Text UTF-16 cannot hold is refused, not stored damaged.
  writeFile(Utf16(u"[S]\r\n", false));
  EXPECT_THROW(INIputString(file_, "S", "k", "\xFF"), EIniFileException);
  EXPECT_EQ(readFile(), Utf16(u"[S]\r\n", false));
}

// Writes through a link reach the file it leads to; the link stays a link.
TEST_F(IniTest, WritesGoThroughSymbolicLinks) {
  fs::create_directory(dir_ + "/real");
  const std::string target = dir_ + "/real/QX8_Addin.ini";
  std::ofstream(target) << "[QX8_CVFservice]\nDataFile=/data/a.xml\n";
  // The link target is relative, so it resolves against the link's folder, not the current one.
  fs::create_symlink("real/QX8_Addin.ini", file_);
  INIputString(file_, "QX8_CVFservice", "Name", "Library");
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(readFile(), "[QX8_CVFservice]\nDataFile=/data/a.xml\nName=Library\n");
  EXPECT_EQ(INIgetString(file_, "QX8_CVFservice", "DataFile", ""), "/data/a.xml");
  // The lock file sits beside the target, not beside the link.
  EXPECT_TRUE(fs::exists(target + ".lock"));
  EXPECT_FALSE(fs::exists(target + ".tmp"));
  EXPECT_FALSE(fs::exists(file_ + ".lock"));

  // A dangling link makes its target; a link to a link is followed too.
  fs::remove(file_);
  // The chain runs from file_ to second.ini to real/new.ini, which does not exist yet; the write
  // creates it as a regular file and leaves both links in place.
  fs::create_symlink(dir_ + "/second.ini", file_);
  fs::create_symlink("real/new.ini", dir_ + "/second.ini");
  INIputString(file_, "S", "K", "1");
  EXPECT_TRUE(fs::is_symlink(dir_ + "/second.ini"));
  EXPECT_EQ(readFile(), "[S]\nK=1\n");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ + "/real/new.ini")));
}

// A settings file the programs create is theirs to change: readable to
// everyone, writable by its owner only, even under a permissive umask.
TEST_F(IniTest, ANewFileIsNoWiderThanOwnerWritable) {
  // umask 0 takes the process mask away, so any mode wider than 0644 would show up in the file.
  const mode_t oldMask = ::umask(0);
  INIputString(file_, "QXsvr", "SVRip", "10.1.2.3");
  ::umask(oldMask);
  struct stat st {};
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(IniTest, LineBreaksInValuesCannotAddKeysOrSections) {
  // Each CR and each LF becomes a space; "\r\n" therefore becomes two spaces, and the value stays
  // on one line.
  INIputString(file_, "S", "K", "first\r\n[Evil]\nInjected=1\rlast");
  EXPECT_EQ(INIgetString(file_, "S", "K", ""), "first  [Evil] Injected=1 last");
  TINI ini(file_);
  EXPECT_FALSE(ini.ValueExists("Evil", "Injected"));
  EXPECT_FALSE(ini.ValueExists("S", "Injected"));
  EXPECT_EQ(readFile(), "[S]\nK=first  [Evil] Injected=1 last\n");
}

TEST_F(IniTest, NamesTheFileCannotHoldAreRefused) {
  struct Case {
    std::string section, key;
  } cases[] = {
      {"S", "a=b"}, {"S", "a\nb"}, {"S", "[x"},  {"S", "x]"},   {"S", ";x"},  {"S", "#x"},
      {"S", " "},   {"a]b", "K"},  {"a[b", "K"}, {"a\rb", "K"}, {"a=b", "K"}, {"", "K"},
  };
  writeFile("[S]\nK=1\n");
  // Keys with '=', a line break, a bracket, a leading ';' or '#', or only blanks are refused. So
  // are sections with brackets, a CR, '=' or no name. Reads and writes alike raise
  // ProfileNameError, and the file is never touched.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section + "/" + c.key);
    EXPECT_THROW(INIputString(file_, c.section, c.key, "v"), platform::ProfileNameError);
    EXPECT_THROW(INIgetString(file_, c.section, c.key, "v"), platform::ProfileNameError);
  }
  EXPECT_EQ(readFile(), "[S]\nK=1\n");
}

TEST_F(IniTest, LongValuesAreCutAtTheReadLimit) {
  struct Case {
    std::string unit;
  } cases[] = {{"x"}, {"é"}};
  for (const auto& c : cases) {
    std::string value;
    for (int i = 0; i < 3000; ++i) value += c.unit;
    INIputString(file_, "S", "Long", value);
    // The read limit is 2047 characters. For "x" that is 2047 bytes; for the two-byte "é" it is
    // 4094, so the cut never splits a character.
    EXPECT_EQ(INIgetString(file_, "S", "Long", ""), value.substr(0, 2047 * c.unit.size()));
  }
}

TEST_F(IniTest, FailedWritesRaiseUnableToWrite) {
  std::ofstream(dir_ + "/plain") << "not a folder";
  // The first path has no parent folder, and the second has a file as its parent.
  std::vector<std::string> paths = {dir_ + "/missing/cvsearch.ini", dir_ + "/plain/cvsearch.ini"};
  if (geteuid() != 0) {  // root writes to read-only folders anyway
    fs::create_directory(dir_ + "/locked");
    chmod((dir_ + "/locked").c_str(), 0555);
    paths.push_back(dir_ + "/locked/cvsearch.ini");
  }
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    const std::string expected = "Unable to write to " + path;
    try {
      INIgetInteger(path, "QXsvr", "XMLport", 16001);
      ADD_FAILURE() << "no error";
    } catch (const EIniFileException& e) {
      EXPECT_EQ(e.what(), expected);
    }
    try {
      INIputString(path, "QXsvr", "XMLport", "1");
      ADD_FAILURE() << "no error";
    } catch (const EIniFileException& e) {
      EXPECT_EQ(e.what(), expected);
    }
  }
}

TEST_F(IniTest, UnreadableFileIsNotOverwritten) {
  // The file is made write-only, so a write that must read the file first fails and must not
  // replace it.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  writeFile("[S]\nK=1\n");
  chmod(file_.c_str(), 0200);
  EXPECT_THROW(INIputString(file_, "S", "Other", "2"), EIniFileException);
  chmod(file_.c_str(), 0600);
  EXPECT_EQ(readFile(), "[S]\nK=1\n");
}

TEST_F(IniTest, DateTimes) {
  TINI ini(file_);
  // Unlike the other getters, GetDateTime leaves a missing key missing and writes nothing.
  EXPECT_EQ(ini.GetDateTime("S", "When", 45000.25), 45000.25);
  EXPECT_FALSE(fs::exists(file_)) << "GetDateTime wrote to the file";

  ini.PutDateTime("S", "When", 45123.5);
  EXPECT_EQ(readFile(), "[S]\nWhen=45123.5\n");
  EXPECT_EQ(ini.GetDateTime("S", "When", 0), 45123.5);
  ini.PutDateTime("S", "When", 45123.123456789012345);
  // The stored text is shortened, so the value read back is compared within 1e-9.
  EXPECT_EQ(ini.ReadString("S", "When", ""), "45123.123456789");
  EXPECT_NEAR(ini.GetDateTime("S", "When", 0), 45123.123456789, 1e-9);

  // Empty text, words, trailing junk, "nan" and "inf" all fall back to the default.
  for (const char* bad : {"", "soon", "1.5x", "nan", "inf"}) {
    ini.WriteString("S", "When", bad);
    EXPECT_EQ(ini.GetDateTime("S", "When", 7.5), 7.5) << bad;
  }
}

TEST_F(IniTest, DateTimesFollowTheNumericLocale) {
  // The test is skipped when the locale is missing. It is reset to "C" before the checks, so the
  // comparisons and later tests run in "C".
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr)
    GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (scripts/setup.sh generates it)";
  TINI ini(file_);
  ini.PutDateTime("S", "When", 45123.5);
  const std::string written = ini.ReadString("S", "When", "");
  const TDateTime readBack = ini.GetDateTime("S", "When", 0);
  ini.WriteString("S", "Dot", "45123.5");
  const TDateTime dotted = ini.GetDateTime("S", "Dot", 1);
  std::setlocale(LC_NUMERIC, "C");
  // Under this locale the value is written with a comma, and the dotted text is rejected in favour
  // of the default 1.
  EXPECT_EQ(written, "45123,5");
  EXPECT_EQ(readBack, 45123.5);
  EXPECT_EQ(dotted, 1) << "a point is not the decimal separator of this locale";
}

TEST_F(IniTest, ListsRoundTripWithQuoting) {
  struct Case {
    std::vector<std::string> items;
    std::string text;
  } cases[] = {
      {{"a;b", "c"},
       "a;b\x10"
       "c"},
      {{"x\x10y", "say \"hi\"", "plain"}, "\"x\x10y\"\x10\"say \"\"hi\"\"\"\x10plain"},
      {{"", " padded ", "z"}, "\"\"\x10\" padded \"\x10z"},
      {{"two words", "x"}, "\"two words\"\x10x"},
      {{"only"}, "only"},
  };
  TINI ini(file_);
  // Items are joined by the separator byte seen in the expected texts. An item is quoted when it
  // is empty or holds a space, that separator or a quote, and inner quotes are doubled; ';' needs
  // no quoting.
  for (const auto& c : cases) {
    ini.PutList("S", "L", c.items);
    EXPECT_EQ(ini.ReadString("S", "L", "?"), c.text);
    std::vector<std::string> back{"stale"};
    EXPECT_TRUE(ini.GetList("S", "L", back));
    EXPECT_EQ(back, c.items);
  }
  // An empty list is stored as an empty value; GetList then returns false and clears the output.
  ini.PutList("S", "L", {});
  std::vector<std::string> back{"stale"};
  EXPECT_FALSE(ini.GetList("S", "L", back));
  EXPECT_TRUE(back.empty());
  EXPECT_EQ(ini.ListDelim, ';');
}

TEST_F(IniTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kKeys = 40;
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    // Each child writes its even keys and reads its odd ones. A read writes the default k, so
    // every key should end up holding its own number.
    children[p] = fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      int failures = 0;
      for (int k = 0; k < kKeys; ++k) {
        const std::string key = "P" + std::to_string(p) + "_" + std::to_string(k);
        try {
          if (k % 2 == 0)
            INIputString(file_, "Shared", key, std::to_string(k));
          else
            failures += INIgetInteger(file_, "Shared", key, k) != k;
        } catch (...) {
          ++failures;
        }
      }
      // _exit ends the child without running the exit handlers inherited from the parent. Its
      // status reports whether any read mismatched or any call threw.
      _exit(failures == 0 ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  TINI ini(file_);
  // All 80 keys have to survive. A lost one would show that one process's rewrite overwrote the
  // other's.
  for (int p = 0; p < 2; ++p)
    for (int k = 0; k < kKeys; ++k) {
      const std::string key = "P" + std::to_string(p) + "_" + std::to_string(k);
      EXPECT_EQ(ini.ReadString("Shared", key, "lost"), std::to_string(k)) << key;
    }
}

TEST_F(IniTest, DefaultNeverReplacesAValueWrittenMeanwhile) {
  // The default is written only when the key is still missing under the lock.
  EXPECT_TRUE(platform::writeProfileString(file_, "S", "K", "manager's"));
  // The call reports success even though the value is already there, and it leaves that value as
  // written.
  EXPECT_TRUE(platform::writeProfileStringIfMissing(file_, "S", "K", "default"));
  EXPECT_EQ(INIgetString(file_, "S", "K", "default"), "manager's");
}

}  // namespace
