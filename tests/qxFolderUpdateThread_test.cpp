/*
 * Runs TFolderUpdateThread against the fixture's server, which serves serverFolder, and checks how
 * files matching a pattern are mirrored into localFolder. Each test seeds both folders with
 * WriteFile and runs one thread to its end, through Synchronise or through Comms->UpgradeFolder.
 * It then inspects the local entries, the file contents and the requests the server logged.
 */
#include <string>

#include "CommsFilesFixture.h"
#include "qxFolderUpdateThread.h"

namespace {

class FolderUpdateTest : public CommsFilesTest {
 protected:
  // Runs a thread on the local folder to its end.
  void Synchronise(const std::string& aSpec, bool aSync, bool aForce) {
    // 'W' is passed as the folder kind and reaches the server as the sft parameter of the filelist
    // request. The sync and force flags are forwarded unchanged.
    TFolderUpdateThread thread("127.0.0.1", server->port(), 'W', localFolder, aSpec, aSync, aForce,
                               Comms->HttpSettings());
    thread.WaitFor();
    EXPECT_TRUE(thread.Finished());
  }
};

}  // namespace

TEST_F(FolderUpdateTest, SynchronisesTheLocalFolderWithTheServers) {
  WriteFile(serverFolder + "/same.txt", "server same");
  WriteFile(serverFolder + "/new.txt", "brand new file");
  WriteFile(serverFolder + "/changed.txt", "the longer server copy");
  WriteFile(localFolder + "/SAME.TXT", "local  same");  // same size, other bytes
  WriteFile(localFolder + "/changed.txt", "short");
  WriteFile(localFolder + "/extra.txt", "not on the server");
  WriteFile(localFolder + "/keep.doc", "outside the file pattern");
  // A directory whose name matches the pattern survives the sync, so only files are treated as
  // extras.
  std::filesystem::create_directory(localFolder + "/sub.txt");

  // With sync on and force off, a file is left alone when a local file of the same size exists,
  // and names match case-insensitively (SAME.TXT stands for same.txt). Missing or differently
  // sized files are fetched, local *.txt files absent from the server are deleted, and keep.doc
  // lies outside the spec and stays.
  Synchronise("*.txt", true, false);
  EXPECT_EQ(Entries(localFolder), (std::vector<std::string>{"SAME.TXT", "changed.txt", "keep.doc",
                                                            "new.txt", "sub.txt"}));
  EXPECT_EQ(ReadFile(localFolder + "/SAME.TXT"), "local  same") << "sizes match: not fetched";
  EXPECT_EQ(ReadFile(localFolder + "/new.txt"), "brand new file");
  EXPECT_EQ(ReadFile(localFolder + "/changed.txt"), "the longer server copy");
  EXPECT_EQ(OnlyParams("filelist"), (Params{{"sft", "W"}, {"spec", "*.txt"}}));
  // The two downloads are new.txt (missing locally) and changed.txt (5 bytes against 22).
  EXPECT_EQ(RequestsOf("fileget").size(), 2u);
}

TEST_F(FolderUpdateTest, HostileNamesInTheListingStayInsideTheFolder) {
  for (const char* name : {"x", "y", "b"}) WriteFile(serverFolder + "/" + name, name);
  // Each hostile name is cut to its last plain component or refused. So "../../etc/x" lands as x,
  // "/abs/y" as y and "a\..\b" as b, while '..', empty, blank and control-character names add
  // nothing.
  server->SetReply("filelist",
                   "<root><File Name=\"../../etc/x\" Size=\"1\"/><File Name=\"/abs/y\" Size=\"1\"/>"
                   "<File Name=\"a\\..\\b\" Size=\"1\"/><File Name=\"..\" Size=\"1\"/>"
                   "<File Name=\"\" Size=\"1\"/><File Name=\" \" Size=\"1\"/>"
                   "<File Name=\"ba&#1;d\" Size=\"1\"/></root>");
  // stale is absent from the listing and is still deleted, so refusing some names does not stop
  // the sync pass.
  WriteFile(localFolder + "/stale", "deleted");
  Synchronise("*.*", true, false);
  EXPECT_EQ(Entries(localFolder), (std::vector<std::string>{"b", "x", "y"}));
  EXPECT_EQ(ReadFile(localFolder + "/x"), "x");
  for (const char* outside : {"/x", "/y", "/b", "/../etc/x"}) {
    EXPECT_FALSE(std::filesystem::exists(root.path() + outside)) << outside;
  }
}

TEST_F(FolderUpdateTest, NoListingDeletesNothing) {
  WriteFile(localFolder + "/mine.txt", "keep");
  // An empty or unparsable reply must not be taken as an empty server folder, or every local file
  // would be deleted.
  for (auto behaviour : {standin::Behaviour::Empty, standin::Behaviour::Garbage}) {
    server->SetBehaviour(behaviour);
    Synchronise("*.*", true, false);
    EXPECT_EQ(Entries(localFolder), std::vector<std::string>{"mine.txt"});
  }
}

TEST_F(FolderUpdateTest, UpgradeFolderPassesItsForceFlagOn) {
  WriteFile(serverFolder + "/same.txt", "server same");
  WriteFile(localFolder + "/same.txt", "local  same");
  WriteFile(localFolder + "/extra.txt", "deleted");
  // The last argument is the force flag. same.txt has the same size as the server copy yet is
  // fetched anyway, and extra.txt is removed as an extra.
  Comms->UpgradeFolder('W', localFolder, "*.*", true);
  Comms->WaitForFolderUpdates();
  EXPECT_EQ(Entries(localFolder), std::vector<std::string>{"same.txt"});
  EXPECT_EQ(ReadFile(localFolder + "/same.txt"), "server same");
}

TEST_F(FolderUpdateTest, StoppingEndsTheRunBeforeTheNextDownload) {
  for (const char* name : {"a", "b", "c"}) WriteFile(serverFolder + "/" + name, name);
  {
    TFolderUpdateThread thread("127.0.0.1", server->port(), 'W', localFolder, "*.*", true, false,
                               Comms->HttpSettings());
  }  // stopped and joined here
  // Some files may arrive before the stop, but not all three.
  EXPECT_LT(Entries(localFolder).size(), 3u);
  // A client going away stops the updates it started.
  Comms->UpgradeFolder('W', localFolder, "*.*", false);
  qxCommsFinal();
  EXPECT_LT(Entries(localFolder).size(), 3u);
}
