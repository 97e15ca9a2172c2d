#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "HttpTestClient.h"
#include "StandinServer.h"
#include "TempMachineRoot.h"
#include "qcXMLutils.h"

using testing_http::httpRequest;
using namespace std::string_literals;

namespace {

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

class StandinFilesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qcXMLutilsInit(); }

  StandinFilesTest() {
    std::filesystem::create_directories(folder + "/Sub");
    WriteFile(folder + "/a.txt", "0123456789AB");
    // The s suffix makes a std::string, so the embedded NUL byte is kept; a plain literal would
    // stop at it.
    WriteFile(folder + "/b.bin", "\0\x01\xFF"s);
    WriteFile(folder + "/.hidden", "h");
    // Written beside the folder, not in it, so the traversal checks below have a real file that
    // they must fail to reach.
    WriteFile(root.path() + "/secret", "outside");
  }

  std::string Get(const std::string& rest) {
    return httpRequest("http://127.0.0.1:" + std::to_string(server.port()) + "/" + rest).body;
  }

  TempMachineRoot root;
  // Members initialise in declaration order: folder needs root's path, and the server's options
  // lambda reads folder, so these three must stay in this order.
  std::string folder = root.path() + "/files";
  standin::StandinServer server{[this] {
    standin::Options options;
    options.filesFolder = folder;
    return options;
  }()};
};

}  // namespace

TEST_F(StandinFilesTest, ListsTheFolderInBothForms) {
  auto doc = XMLloadDoc(Get("filelist?sft=M&spec=*.*"));
  pugi::xml_node root = doc->document_element();
  std::set<std::string> listed, elements, folders;
  for (pugi::xml_node child : root.children()) {
    const std::string name = child.name();
    if (name == "File") listed.insert(XMLgetAttr(child, "Name", ""));
    if (name == "Files") elements.insert(XMLgetValue(child, "Name", ""));
    // Folder's N attribute and Name child are joined, so SubSub means both of them read Sub.
    if (name == "Folder")
      folders.insert(XMLgetAttr(child, "N", "") + XMLgetValue(child, "Name", ""));
  }
  EXPECT_EQ(listed, (std::set<std::string>{"a.txt", "b.bin"}));
  EXPECT_EQ(elements, listed);
  EXPECT_EQ(folders, std::set<std::string>{"SubSub"});

  auto only = XMLloadDoc(Get("filelist?sft=M&spec=*.TXT"));
  EXPECT_EQ(XMLgetAttr(XMLfindNode(only->document_element(), "File"), "Size", int64_t{0}), 12);
  EXPECT_FALSE(XMLfindNode(XMLloadDoc(Get("filelist?spec=..%2F*"))->document_element(), "File"));
}

TEST_F(StandinFilesTest, DescribesAndSendsFilesOnlyFromTheFolder) {
  auto info = XMLloadDoc(Get("fileinfo?sft=M&fn=a.txt"));
  EXPECT_EQ(XMLgetValue(info->document_element(), "exists", ""), "True");
  EXPECT_EQ(XMLgetValue(info->document_element(), "size", int64_t{0}), 12);
  EXPECT_GT(XMLgetValue(info->document_element(), "dt", 0.0), 40000.0);
  EXPECT_EQ(Get("fileget?sft=M&file=b.bin"), "\0\x01\xFF"s);
  // Backslash separators and a lower-case sub still resolve to a.txt inside the folder.
  EXPECT_EQ(Get("fileget?sft=M&file=sub%5C..%5Ca.txt"), "0123456789AB");

  for (const char* hostile : {"..%2Fsecret", "%2E%2E", "", "Sub", "missing"}) {
    EXPECT_EQ(Get("fileget?sft=M&file="s + hostile), "") << hostile;
    auto none = XMLloadDoc(Get("fileinfo?sft=M&fn="s + hostile));
    EXPECT_EQ(XMLgetValue(none->document_element(), "exists", ""), "False") << hostile;
  }
}
