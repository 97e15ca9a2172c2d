/*
 * Exercises the file operations of Comms against a test server whose folder the fixture fills:
 * file information, folder listings, downloads into a local folder, upgrades of a local file, and
 * photo and cover fetches into ImageFolder. Each test writes files into serverFolder or
 * localFolder and sets replies or behaviours on server. It then calls one Comms method and checks
 * both its result and the requests the server recorded, through OnlyParams and RequestsOf.
 * Switching to Behaviour::Empty shows what each call does when no body comes back.
 */
#include <cmath>
#include <string>

#include "CommsFilesFixture.h"
#include "qcFolderInfo.h"
#include "qcSystemTools.h"

using namespace std::string_literals;

namespace {

// The s suffix keeps the embedded zero byte. Built from a plain char pointer, the string would
// stop after its first two bytes, and the size checks below would then compare against the wrong
// length.
const std::string kBinary = "MZ\0\x01\xFF binary content"s;  // over 10 bytes

}  // namespace

TEST_F(CommsFilesTest, FileInfoTellsWhetherTheServerHasTheFile) {
  // Non-zero starting values show that a reply saying the file is absent resets all three outputs
  // rather than leaving them alone.
  int64_t size = 9;
  std::string ver = "old";
  TDateTime dt = 9;
  server->SetReply("fileinfo", "<root><exists>false</exists><ver>1.2</ver><dt>5</dt></root>");
  EXPECT_FALSE(Comms->FileInfo('M', "/some/where/app.exe", size, ver, dt));
  EXPECT_EQ(size, 0);
  EXPECT_EQ(ver, "");
  EXPECT_EQ(dt, 0);
  // Only the name part of the path goes out, under fn, with the file-type letter under sft.
  EXPECT_EQ(OnlyParams("fileinfo"), (Params{{"sft", "M"}, {"fn", "app.exe"}}));

  // The exists flag is read without regard to case, so True counts as present. Size stays 0
  // because this reply has no size element.
  server->SetReply("fileinfo", "<root><exists>True</exists><ver>1.2</ver><dt>45000.5</dt></root>");
  EXPECT_TRUE(Comms->FileInfo('M', "app.exe", size, ver, dt));
  EXPECT_EQ(ver, "1.2");
  EXPECT_EQ(dt, 45000.5);
  EXPECT_EQ(size, 0);

  // From the stand-in's folder, with the size its reply carries.
  server->ClearReply("fileinfo");
  WriteFile(serverFolder + "/data.bin", kBinary);
  EXPECT_TRUE(Comms->FileInfo('M', "data.bin", size, ver, dt));
  EXPECT_EQ(size, static_cast<int64_t>(kBinary.size()));
  // Date-times are day counts, so 1.0 / 86400 allows one second of difference against the file's
  // own time.
  EXPECT_NEAR(dt, FileDateTime(serverFolder + "/data.bin"), 1.0 / 86400);
  EXPECT_FALSE(Comms->FileInfo('M', "missing.bin", size, ver, dt));

  // No answer says nothing of the file.
  server->SetBehaviour(standin::Behaviour::Empty);
  // With no body at all, FileInfo reports absence and zeroes the size again.
  EXPECT_FALSE(Comms->FileInfo('M', "data.bin", size, ver, dt));
  EXPECT_EQ(size, 0);
}

TEST_F(CommsFilesTest, FileListReadsTheServersListing) {
  std::filesystem::create_directory(serverFolder + "/Sub");
  WriteFile(serverFolder + "/a.txt", "0123456789AB");
  TFolderInfo listing;
  // The stale entry must be gone after the call, showing that FileList replaces the listing rather
  // than adding to it.
  listing.AddFile(true, "stale", "", 1, 0);
  EXPECT_TRUE(Comms->FileList('W', listing));
  ASSERT_EQ(listing.FileCount(), 1);
  EXPECT_EQ(listing.Files(0)->Name(), "a.txt");
  EXPECT_EQ(listing.Files(0)->Size(), 12);
  EXPECT_TRUE(listing.Files(0)->Exists());
  ASSERT_EQ(listing.FolderCount(), 1);
  EXPECT_EQ(listing.Folders(0), "Sub");
  EXPECT_EQ(OnlyParams("filelist"), (Params{{"sft", "W"}}));

  server->SetBehaviour(standin::Behaviour::Empty);
  // An empty reply fails and still leaves the listing with no files.
  EXPECT_FALSE(Comms->FileList('W', listing));
  EXPECT_EQ(listing.FileCount(), 0);
}

TEST_F(CommsFilesTest, DownloadsLandOnlyInTheTargetFolder) {
  WriteFile(serverFolder + "/x", kBinary);
  WriteFile(serverFolder + "/b", "b content");
  EXPECT_TRUE(Comms->DownloadFile('M', "x", localFolder));
  EXPECT_EQ(ReadFile(localFolder + "/x"), kBinary);
  EXPECT_EQ(OnlyParams("fileget"), (Params{{"sft", "M"}, {"file", "x"}}));

  // Each name is fetched into a freshly emptied localFolder, and saved says whether exactly one
  // entry must appear there. Names with directory parts or backslashes still land as a single file
  // inside the folder. Dot-dot, an empty name, a trailing slash, an embedded zero byte and a
  // control character save nothing.
  const struct {
    std::string name;
    bool saved;
  } cases[] = {{"../../etc/x", true}, {"/abs/x", true}, {"a\\..\\b", true}, {"..", false},
               {"", false},           {"sub/", false},  {"nul\0x"s, false}, {"bad\x01", false}};
  for (const auto& c : cases) {
    std::filesystem::remove_all(localFolder);
    std::filesystem::create_directory(localFolder);
    EXPECT_EQ(Comms->DownloadFile('M', c.name, localFolder), c.saved) << c.name;
    EXPECT_EQ(Entries(localFolder).size(), c.saved ? 1u : 0u) << c.name;
  }
  // None of the names may create a file above localFolder, which is checked under the machine
  // root.
  for (const char* outside : {"/x", "/b", "/../etc/x"}) {
    EXPECT_FALSE(std::filesystem::exists(root.path() + outside)) << outside;
  }
  // The loop empties the folder before each case, and the last case saves nothing, so the x saved
  // earlier is gone.
  EXPECT_EQ(ReadFile(localFolder + "/x"), "") << "the last case saved nothing";

  // Nothing to fetch, and a server that does not answer, which raises.
  EXPECT_FALSE(Comms->DownloadFile('M', "missing", localFolder));
  // With the XML port set to 1 nothing answers, and DownloadFile raises EQXcommsError rather than
  // returning false as it does for a missing file.
  SvrInfo->SetXMLport(1);
  EXPECT_THROW(Comms->DownloadFile('M', "x", localFolder), EQXcommsError);
}

TEST_F(CommsFilesTest, UpgradeFileDownloadsWhatIsNotCurrent) {
  WriteFile(serverFolder + "/app.dat", kBinary);
  const TDateTime serverDT = FileDateTime(serverFolder + "/app.dat");
  WriteFile(localFolder + "/app.dat", "older");
  // Backdating the local copy by 48 hours makes it differ from the server's copy, so the first
  // UpgradeFile must fetch it.
  std::filesystem::last_write_time(
      localFolder + "/app.dat",
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));

  // The doubled slash shows that the path is normalised: the log line and the written file both
  // use the single-slash form.
  EXPECT_TRUE(Comms->UpgradeFile('M', localFolder + "//app.dat"));
  EXPECT_TRUE(Logged("Upgrading File \"M\" " + localFolder + "/app.dat"));
  EXPECT_EQ(ReadFile(localFolder + "/app.dat"), kBinary);
  // The fetched file takes the server's modification time, which is what lets the second call see
  // it as current.
  EXPECT_EQ(FileDateTime(localFolder + "/app.dat"), serverDT);
  EXPECT_EQ(RequestsOf("fileget").size(), 1u);

  // Now current: same version and size, nothing fetched.
  EXPECT_TRUE(Comms->UpgradeFile('M', localFolder + "/app.dat"));
  EXPECT_EQ(RequestsOf("fileget").size(), 1u);
}

TEST_F(CommsFilesTest, UpgradeFileKeepsTheLocalFileWhenNothingUsableArrives) {
  // This ten-byte server copy yields no usable download, so the call fails and the longer local
  // copy must survive.
  WriteFile(serverFolder + "/small.txt", "tiny 10 b.");
  WriteFile(localFolder + "/small.txt", "the good local copy");
  EXPECT_FALSE(Comms->UpgradeFile('M', localFolder + "/small.txt"));
  EXPECT_TRUE(Logged("File did NOT download"));
  EXPECT_EQ(ReadFile(localFolder + "/small.txt"), "the good local copy");

  // A file over the download cap fails whole and leaves the local copy too.
  WriteFile(serverFolder + "/big.dat", std::string(5000, 'b'));
  WriteFile(localFolder + "/big.dat", "the good local copy");
  platform::HttpClientSettings capped = Comms->HttpSettings();
  // A 4096-byte cap is below the 5000-byte file, so the download throws before big.dat is touched.
  // The cap is raised back to 64 KiB afterwards for the remaining calls.
  capped.maxDownloadBytes = 4096;
  Comms->SetHttpSettings(capped);
  EXPECT_THROW(Comms->UpgradeFile('M', localFolder + "/big.dat"), EQXcommsError);
  EXPECT_EQ(ReadFile(localFolder + "/big.dat"), "the good local copy");
  capped.maxDownloadBytes = 64 * 1024;
  Comms->SetHttpSettings(capped);

  // new.txt exists on neither side, so nothing is created and the folder keeps just its two files.
  EXPECT_FALSE(Comms->UpgradeFile('M', localFolder + "/new.txt"));
  EXPECT_TRUE(Logged("Could NOT upgrade : " + localFolder + "/new.txt"));
  EXPECT_FALSE(std::filesystem::exists(localFolder + "/new.txt"));
  EXPECT_EQ(Entries(localFolder), (std::vector<std::string>{"big.dat", "small.txt"}));
}

TEST_F(CommsFilesTest, PhotosAndCoversGoToTheImageFolder) {
  WriteFile(serverFolder + "/p1.jpg", kBinary);
  // The photo reply names the file to fetch. UpdatePhoto downloads it with type M into ImageFolder
  // and returns the full local path.
  server->SetReply("photo", "<root file=\"p1.jpg\"/>");
  EXPECT_EQ(Comms->UpdatePhoto(7), ImageFolder + "/p1.jpg");
  EXPECT_EQ(ReadFile(ImageFolder + "/p1.jpg"), kBinary);
  EXPECT_EQ(OnlyParams("photo"), (Params{{"id", "7"}}));
  EXPECT_EQ(OnlyParams("fileget"), (Params{{"sft", "M"}, {"file", "p1.jpg"}}));

  // For covers, the reply's sft value Covers goes to fileget as the single letter C, and the name
  // is passed on unchanged with its backslashes. The saved file still lands directly in
  // ImageFolder.
  server->SetReply("cover", "<root sft=\"Covers\" file=\"..\\..\\p1.jpg\"/>");
  std::filesystem::remove(ImageFolder + "/p1.jpg");
  EXPECT_EQ(Comms->UpdateCover(8, "978-0"), ImageFolder + "/p1.jpg");
  EXPECT_TRUE(std::filesystem::exists(ImageFolder + "/p1.jpg"));
  EXPECT_EQ(OnlyParams("cover"), (Params{{"id", "8"}, {"ISBN", "978-0"}}));
  EXPECT_EQ(RequestsOf("fileget").back().params,
            (Params{{"sft", "C"}, {"file", "..\\..\\p1.jpg"}}));
}
