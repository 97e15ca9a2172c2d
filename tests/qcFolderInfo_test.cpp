/*
 * Tests the folder-listing class against a folder built inside a temporary machine root. Listing a
 * directory gathers its subfolders and files, skipping names that start with a dot, and reads each
 * file's size and modification time, plus a version string from executables. A listing can be
 * filtered by a file pattern, sorted by several keys and searched by name without case. It can
 * also be written to and read from an XML node, where files and folders are child elements. The
 * fixture starts the XML utilities before each test and finalizes them after it.
 */
#include "qcFolderInfo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "TempMachineRoot.h"

namespace {

namespace fs = std::filesystem;

// The sample executables come from the folder that the TEST_DATA_DIR macro names.
const std::string kPe = std::string(TEST_DATA_DIR) + "/pe/";

TDateTime at(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  return platform::encodeDateTime({y, mo, d, h, mi, s, ms});
}

// Sets a file's modification time to a local date-time, to the millisecond.
void touch(const std::string& path, TDateTime local) {
  const int ms = platform::decodeDateTime(local).millisecond;
  // UTIME_OMIT leaves the access time as it is. The second entry sets the modification time, with
  // milliseconds turned into nanoseconds: 700 ms becomes 700000000 ns.
  const timespec times[2] = {{0, UTIME_OMIT},
                             {platform::toUnixTime(local), static_cast<long>(ms) * 1000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class FolderInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    // XML reading and writing in the tests need the utilities started here; TearDown releases
    // them.
    qcXMLutilsInit();
    folder_ = machine_.path() + "/listed";
    fs::create_directories(folder_ + "/Sub");
    // ".cache" and ".hidden" exist only so the tests can check that dot entries are left out.
    fs::create_directories(folder_ + "/.cache");
    std::ofstream(folder_ + "/a.txt") << "ab";
    std::ofstream(folder_ + "/.hidden") << "secret";
    fs::copy_file(kPe + "v8_8_10_856.exe", folder_ + "/app.exe");
    // This copy has version information that cannot be read. It must still be listed, with an
    // empty version.
    fs::copy_file(kPe + "no_translation.exe", folder_ + "/damaged.exe");
    // 31.7 seconds is chosen so the listing's rounding shows: it reports 10:20:30.
    touch(folder_ + "/a.txt", at(2021, 6, 15, 10, 20, 31, 700));
  }
  void TearDown() override { qcXMLutilsFinal(); }

  TempMachineRoot machine_;
  std::string folder_;
};

std::vector<std::string> names(const TFolderInfo& fi) {
  std::vector<std::string> out;
  // Files(i) returns a pointer; names are collected in the listing's current order.
  for (int i = 0; i < fi.FileCount(); ++i) out.push_back(fi.Files(i)->Name());
  return out;
}

TEST_F(FolderInfo, ListingSkipsDotEntriesAndReadsVersionsSizesAndDates) {
  TFolderInfo fi;
  fi.SetFolder(folder_);
  EXPECT_EQ(fi.Folder(), folder_);
  // Only "Sub" counts, because ".cache" starts with a dot.
  ASSERT_EQ(fi.FolderCount(), 1);
  EXPECT_EQ(fi.Folders(0), "Sub");
  fi.Sort(fsoName);
  ASSERT_EQ(names(fi), (std::vector<std::string>{"a.txt", "app.exe", "damaged.exe"}));

  const TFileInfo& text = *fi.Files(0);
  EXPECT_TRUE(text.Exists());
  EXPECT_EQ(text.Ver(), "");
  EXPECT_EQ(text.Size(), 2);
  EXPECT_DOUBLE_EQ(text.DT(), at(2021, 6, 15, 10, 20, 30));  // two-second steps
  EXPECT_EQ(fi.Files(1)->Ver(), "8.8j [856]");
  EXPECT_EQ(fi.Files(1)->Size(), static_cast<int64_t>(fs::file_size(kPe + "v8_8_10_856.exe")));
  EXPECT_EQ(fi.Files(2)->Ver(), "");  // unreadable version information: listed without one
  EXPECT_EQ(fi.Files(2)->Title(), "");

  // The pattern takes effect only on the next SetFolder, which lists again. "*.EXE" matches the
  // lower-case names, and with a pattern no folders are listed.
  fi.SetFileSpec("*.EXE");
  fi.SetFolder(folder_);
  fi.Sort(fsoName);
  EXPECT_EQ(names(fi), (std::vector<std::string>{"app.exe", "damaged.exe"}));
  EXPECT_EQ(fi.FolderCount(), 0);

  // A missing path, or a path that is a file, clears the folder name and both lists.
  for (const std::string& notAFolder : {folder_ + "/missing", folder_ + "/a.txt"}) {
    fi.SetFolder(notAFolder);
    EXPECT_EQ(fi.Folder(), "") << notAFolder;
    EXPECT_EQ(fi.FileCount() + fi.FolderCount(), 0) << notAFolder;
  }
}

TEST_F(FolderInfo, LooksUpByNameIgnoringCaseAndJoinsPathsWithSlash) {
  TFolderInfo fi;
  // With a trailing slash, FileNames still yields folder_ + "/a.txt" with a single slash.
  fi.SetFolder(folder_ + "/");
  fi.Sort(fsoName);
  EXPECT_EQ(fi.FileIndex("APP.EXE"), 1);
  EXPECT_TRUE(fi.Exists("A.TXT"));
  EXPECT_FALSE(fi.Exists(".hidden"));
  EXPECT_EQ(fi.FileIndex("none"), -1);
  EXPECT_EQ(fi.FileNames(0), folder_ + "/a.txt");
  EXPECT_EQ(fi.FileNames(3), "");
  EXPECT_EQ(fi.FileNames(-1), "");
  EXPECT_EQ(fi.Files(3), nullptr);
  EXPECT_EQ(fi.Folders(1), "");

  TFolderInfo loose;
  // Arguments are existence, name, version, size and date-time, in the order the XML test writes
  // them as E, N, V, S, T.
  loose.AddFile(true, "x.txt", "", 1, 0);
  EXPECT_EQ(loose.FileNames(0), "x.txt");  // no folder: never the file system's root
}

TEST_F(FolderInfo, FileInfoOfAPath) {
  touch(folder_ + "/app.exe", at(2022, 3, 4, 5, 6, 7, 250));
  // A TFileInfo built from a path leaves Name empty but reads existence, version, time and size
  // from the file.
  const TFileInfo app(folder_ + "/app.exe");
  EXPECT_TRUE(app.Exists());
  EXPECT_EQ(app.Name(), "");
  EXPECT_EQ(app.Ver(), "8.8j [856]");
  // The tolerance is half a millisecond expressed in days: 0.5 / 86400000.
  EXPECT_NEAR(app.DT(), at(2022, 3, 4, 5, 6, 7, 250), 0.5 / 86400000);  // to the millisecond
  EXPECT_GT(app.Size(), 0);
  const TFileInfo missing(folder_ + "/missing.exe");
  EXPECT_FALSE(missing.Exists());
  EXPECT_EQ(missing.Size(), 0);
}

TEST_F(FolderInfo, ReadsAServerListing) {
  // The long attributes (Name, Title, DT, Ver, Size) and the compact ones (E, N, S, V, T) are both
  // read. Element names match without case ("FILE", "folder"), and other elements are skipped.
  TXMLDoc doc = XMLloadDoc(
      "<Listing P=\"/srv/Updates\">"
      "<Folder N=\"Sub\"/><Other N=\"ignored\"/>"
      "<File Name=\"app.exe\" Title=\"The app\" DT=\"45000.5\" Ver=\"8.8j [856]\""
      " Size=\"5000000000\"/>"
      "<FILE E=\"1\" N=\"c.txt\" S=\"3\" V=\"1.0\" T=\"44000\"/>"
      "<folder N=\"Two\"/></Listing>");
  TFolderInfo fi;
  // Reading a node replaces the stale entry instead of adding to it.
  fi.AddFile(true, "stale.txt", "", 1, 0);
  fi.ReadFromXMLnode(doc->document_element());
  EXPECT_EQ(fi.Folder(), "/srv/Updates");
  ASSERT_EQ(fi.FolderCount(), 2);
  EXPECT_EQ(fi.Folders(1), "Two");
  ASSERT_EQ(fi.FileCount(), 2);
  const TFileInfo& app = *fi.Files(0);
  // The long form carries no E attribute, so the file reads as not existing.
  EXPECT_FALSE(app.Exists());
  EXPECT_EQ(app.Name(), "app.exe");
  EXPECT_EQ(app.Title(), "The app");
  EXPECT_EQ(app.DT(), 45000.5);
  EXPECT_EQ(app.Ver(), "8.8j [856]");
  EXPECT_EQ(app.Size(), int64_t{5000000000});  // beyond 32 bits
  const TFileInfo& c = *fi.Files(1);           // compact attributes only
  EXPECT_TRUE(c.Exists());
  EXPECT_EQ(c.Name(), "c.txt");
  EXPECT_EQ(c.Size(), 3);
  EXPECT_EQ(c.Ver(), "1.0");
  EXPECT_EQ(c.DT(), 44000);
}

TEST_F(FolderInfo, WritesTheCompactFormAndReadsItBack) {
  TFolderInfo fi;
  fi.AddFolder("Sub");
  fi.AddFile(true, "app.exe", "8.8j [856]", 5000000000, 45000.5);
  fi.AddFile(false, "b c.txt", "", 0, 0);
  TXMLDoc doc = XMLloadDoc("<root><Listing Old=\"x\"><Stale/></Listing></root>");
  pugi::xml_node node = doc->document_element().first_child();
  // Writing drops the node's old attributes and children, records the counts as Files and Folders,
  // and uses only the compact attributes.
  fi.WriteToXMLnode(node);
  std::ostringstream text;
  node.print(text, "", pugi::format_raw);
  EXPECT_EQ(text.str(),
            "<Listing Files=\"2\" Folders=\"1\"><Folder N=\"Sub\"/>"
            "<File E=\"1\" N=\"app.exe\" T=\"45000.5\" S=\"5000000000\" V=\"8.8j [856]\"/>"
            "<File E=\"0\" N=\"b c.txt\" T=\"0\" S=\"0\" V=\"\"/></Listing>");
  // A TFileInfo can also be built directly from one File element.
  EXPECT_EQ(TFileInfo(node.last_child()).Name(), "b c.txt");

  TFolderInfo back;
  back.ReadFromXMLnode(node);
  ASSERT_EQ(back.FolderCount(), 1);
  EXPECT_EQ(back.Folders(0), "Sub");
  ASSERT_EQ(back.FileCount(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(back.Files(i)->Exists(), fi.Files(i)->Exists());
    EXPECT_EQ(back.Files(i)->Name(), fi.Files(i)->Name());
    EXPECT_EQ(back.Files(i)->Ver(), fi.Files(i)->Ver());
    EXPECT_EQ(back.Files(i)->Size(), fi.Files(i)->Size());
    EXPECT_EQ(back.Files(i)->DT(), fi.Files(i)->DT());
  }
  // An empty node cannot be written to and raises EXMLError.
  EXPECT_THROW(fi.WriteToXMLnode(pugi::xml_node()), EXMLError);
}

TEST_F(FolderInfo, SortsByEachKey) {
  TFolderInfo fi;
  // Arguments give each file a distinct name, version, size and date-time so that every key orders
  // them differently.
  fi.AddFile(true, "c.txt", "1", 5, 2);
  fi.AddFile(true, "a.txt", "10", 2, 1);
  fi.AddFile(true, "B.txt", "2", 10, 3);
  const struct {
    TFolderSortOrder order;
    std::vector<std::string> expected;
  } cases[] = {
      {fsoNone, {"c.txt", "a.txt", "B.txt"}},     {fsoName, {"B.txt", "a.txt", "c.txt"}},
      {fsoSize, {"a.txt", "c.txt", "B.txt"}},     {fsoVer, {"c.txt", "a.txt", "B.txt"}},
      {fsoDateTime, {"a.txt", "c.txt", "B.txt"}},
  };
  // fsoNone keeps the current order, and name sorting ignores case (B lies between a and c).
  // Versions compare as text, "1" < "10" < "2", which matches the order the files were added, so
  // sorting by version restores it.
  for (const auto& c : cases) {
    fi.Sort(c.order);
    EXPECT_EQ(names(fi), c.expected) << c.order;
    fi.Sort(fsoVer);  // back to the order added
  }
}

}  // namespace
