/*
 * Checks that the shared-variables unit lays out its data folders under one base folder and that
 * it creates those folders with mode 0755. The base is the default under CORVINA_ROOT unless
 * QX8info.ini in the program folder names another under [Folders] BaseData. The tests also cover
 * the application log, the shared objects across repeated start-ups and shut-downs, and the
 * OSError raised when a folder cannot be made. The fixture starts XML utils, system info and log
 * in SetUp, and stops them in reverse in TearDown after qxVarsFinal.
 */
#include "qxVars.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "OSError.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "qcLog.h"
#include "qcSystemInfo.h"
#include "qcXMLutils.h"
#include "qxConst.h"

namespace {

namespace fs = std::filesystem;

// A machine of its own under a temporary CORVINA_ROOT, with the units the
// shared variables build on started in their order.
class Vars : public ::testing::Test {
 protected:
  void SetUp() override {
    // CORVINA_ROOT is set before any unit starts, because the default BaseDataFolder checked below
    // must lie under it, in root/var/opt/.
    setenv("CORVINA_ROOT", root.path().c_str(), 1);
    qcXMLutilsInit();
    qcSystemInfoInit();
    qcLogInit();
  }
  void TearDown() override {
    // Shut-down runs in reverse start order, and the shared variables go first because they build
    // on the other units; calling qxVarsFinal after a test already did is expected to be harmless.
    qxVarsFinal();
    qcLogFinal();
    qcSystemInfoFinal();
    qcXMLutilsFinal();
    unsetenv("CORVINA_ROOT");
  }

  // Writes the program folder's QX8info.ini.
  void WriteInfo(const std::string& text) {
    // The program folder may not exist yet in a fresh root, so the whole path is created before
    // the file is written.
    fs::create_directories(BaseProgFolder);
    // The file is written in binary mode so "\r\n" stays byte for byte, which lets the content be
    // compared exactly later.
    std::ofstream(BaseProgFolder + "/QX8info.ini", std::ios::binary) << text;
  }

  TempDir root;
};

TEST_F(Vars, StartUpFormsTheFolderTree) {
  const std::string moved = root.file("data/corvina");
  struct Case {
    const char* name;
    std::optional<std::string> info;  // QX8info.ini, when there is one
    bool moves;
  } cases[] = {
      {"no info file", std::nullopt, false},
      {"BaseData given", "[Folders]\r\nBaseData=" + moved + "/\r\n", true},
      {"key missing", "[Other]\r\nBaseData=/elsewhere\r\n", false},
      {"key empty", "[Folders]\r\nBaseData=\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty root and restarts system info, so BaseDataFolder is back at
    // its default and a previous case's move does not carry over.
    fs::remove_all(root.path());
    fs::create_directories(root.path());
    qcSystemInfoFinal();
    qcSystemInfoInit();
    const std::string defaultBase = BaseDataFolder;
    EXPECT_TRUE(defaultBase.starts_with(root.file("var/opt/"))) << defaultBase;
    if (c.info) WriteInfo(*c.info);

    qxVarsInit();
    // The given BaseData ends in '/' but the expected base has none, so the trailing separator is
    // dropped. A key in another section or an empty value keeps the default.
    const std::string base = c.moves ? moved : defaultBase;
    EXPECT_EQ(BaseDataFolder, base);
    EXPECT_EQ(TempFolder, base + "/Temp");
    EXPECT_EQ(LogFolder, base + "/Log");
    EXPECT_EQ(ConfigFolder, base + "/Config");
    EXPECT_EQ(ServerFolder, base + "/Server");
    EXPECT_EQ(ImageFolder, base + "/Server/WWW/img");
    EXPECT_EQ(CommsIniFile, base + "/Config/QX8comms.ini");
    EXPECT_EQ(AppIniFile, base + "/Config/" + AppName + ".ini");  // re-formed too
    EXPECT_EQ(AppLogFile, base + "/Log/" + AppName + ".log");
    EXPECT_EQ(AddinIniFile, base + "/Server/QX8_Addin.ini");
    for (const char* sub : {"Temp", "Log", "Config", "Client/Help", "Client/Tools", "Client/Backup",
                            "GMDico", "GENREico", "Sound", "Server/WWW/img"}) {
      struct stat st {};
      ASSERT_EQ(stat((base + "/" + sub).c_str(), &st), 0) << sub;
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << sub;
      // The 07777 mask keeps only the permission and special bits, so the type bits that S_ISDIR
      // just checked don't affect the comparison.
      EXPECT_EQ(st.st_mode & 07777, 0755u) << sub;
    }
    if (c.info) {
      // An exact match shows start-up only reads QX8info.ini, including its "\r\n" line ends.
      EXPECT_EQ(ReadFile(BaseProgFolder + "/QX8info.ini"), *c.info);  // never written
    }

    // The log is open at level 4 on the log folder.
    EXPECT_EQ(AppLog->FileName(), base + "/Log/" + AppName + ".log");
    EXPECT_EQ(AppLog->Level(), 4);
    // At level 4 a level-5 message is dropped and a level-4 one is written; Flush comes before the
    // file is read back.
    AppLog->Log(5, "too detailed");
    AppLog->Log(4, "written");
    AppLog->Flush();
    const std::string log = ReadFile(AppLog->FileName());
    EXPECT_NE(log.find("written"), std::string::npos);
    EXPECT_EQ(log.find("too detailed"), std::string::npos);
    // Each case shuts down, so the next case's qxVarsInit builds everything afresh.
    qxVarsFinal();
  }
}

TEST_F(Vars, SharedObjects) {
  // The second run shows that qxVarsInit after qxVarsFinal creates new objects.
  for (int run = 0; run < 2; ++run) {  // again after Final
    qxVarsInit();
    ASSERT_NE(LookupNames, nullptr);
    EXPECT_TRUE(LookupNames->empty());
    ASSERT_NE(SubjectThesaurus, nullptr);
    EXPECT_EQ(SubjectThesaurus->Name(), "SCIS");
    EXPECT_EQ(SubjectThesaurus->Count(), 0);
    EXPECT_EQ(DefSearchable->commaText(), DefSearchableText);
    EXPECT_EQ(DefSearchDetail->commaText(), DefSearchDetailText);
    EXPECT_EQ(DefCopyFields->commaText(), DefCopyFieldsText);
    EXPECT_EQ(DefBibFields->commaText(), DefBibFieldsText);
    // DefCollNames holds the names "1" to "32" at indices 0 to 31.
    EXPECT_EQ((*DefCollNames)[0], "1");
    EXPECT_EQ((*DefCollNames)[31], "32");
    SubjectThesaurus->AddSubject("kept while the unit lives");
    // A second start-up without a shut-down keeps the existing objects, so the subject added above
    // is still counted.
    qxVarsInit();  // a second start-up keeps the objects
    EXPECT_EQ(SubjectThesaurus->Count(), 1);
    qxVarsFinal();
    EXPECT_EQ(SubjectThesaurus, nullptr);
  }
}

TEST_F(Vars, FolderThatCannotBeCreated) {
  const std::string blocker = root.file("blocker");
  std::ofstream(blocker) << "a file, not a folder";
  // The base lies below a regular file, so creating it fails. The lines end in a lone "\n", and
  // these must be read too, since otherwise the default base would be used and nothing would
  // throw.
  WriteInfo("[Folders]\nBaseData=" + blocker + "/v8\n");
  EXPECT_THROW(qxVarsInit(), platform::OSError);
}

}  // namespace
