// Version information of an executable file and the texts the programs show
// from it: a short version such as 8.8j, a build version such as 8.8j [856]
// and a caption made of the product name and the build version. The running
// program's own instance, AppVersion, belongs to qcSystemInfo; the folder
// listing makes one instance per file it lists.
//
// The information is read from the file's version block (platform
// VersionResource.h): the version resource of a Windows file, or the version
// section our own programs carry.
//
// Thread-safety: a TVersionInfo does not change after construction; any
// thread may read it.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "VersionResource.h"

enum TModuleType : std::uint8_t {
  mtServer,
  mtServerAddin,
  mtClient,
  mtUtility,
  mtTool,
  mtAdmin,
  mtInternal,
  mtUnknown
};

// One translation of the version information: a Windows language identifier
// and a code page.
struct TTransRec {
  std::uint16_t Lang = 0;
  std::uint16_t CharSet = 0;
};
using TTransRecArray = std::vector<TTransRec>;

// Errors of reading version information, and the unit's assertion failures
// ("Error : NO version information", "Error : <n> : invalid translation
// index").
class EVersionInfo : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TVersionInfo {
 public:
  // Reads the version information of FileName. A missing file, or one without
  // version information, is no error: the object keeps its defaults and
  // HasVersionInfo() is false. Throws EVersionInfo with "Can't load version
  // information" when the block is damaged, "Can't read fixed file
  // information" or "Fixed file information record wrong size" when its
  // fixed part is, and "Error : 0 : invalid translation index" when it lists
  // no translation.
  explicit TVersionInfo(const std::string& FileName);
  // The same for the running program's own file.
  TVersionInfo();

  const std::string& FileName() const { return zFileName; }
  bool HasVersionInfo() const { return fHasVerInfo; }
  const platform::FixedFileInfo& FixedFileInfo() const { return fFixedFileInfo; }
  const std::string& Language() const { return zLanguage; }
  const std::string& Product() const { return zProduct; }
  TModuleType ModuleType() const { return zModuleType; }
  std::uint16_t Major() const { return zMajor; }
  std::uint16_t Minor() const { return zMinor; }
  std::uint16_t Release() const { return zRelease; }
  std::uint16_t Build() const { return zBuild; }
  const std::string& Caption() const { return zCaption; }
  const std::string& Version() const { return zVersion; }
  const std::string& BuildVersion() const { return zBuildVersion; }
  const std::string& Title() const { return zTitle; }
  const std::string& InternalName() const { return zInternalName; }
  const std::string& Company() const { return zCompany; }
  const std::string& Copyright() const { return zCopyright; }
  int TranslationCount() const { return static_cast<int>(fTransTable.size()); }

  // Translation Idx as eight upper-case hexadecimal digits, language then
  // code page (0C0904E4). Throws EVersionInfo without version information or
  // for an index outside 0 .. TranslationCount() - 1.
  std::string GetTranslation(int Idx) const;

  // The string value Name of the first translation; empty when there is none.
  // Throws EVersionInfo as GetTranslation(0) does.
  std::string GetString(const std::string& Name) const;

 private:
  void Load(const std::string& FileName);
  void RequireVersionInfo() const;

  std::string zFileName;
  std::uint16_t zMajor = 1;
  std::uint16_t zMinor = 1;
  std::uint16_t zRelease = 1;
  std::uint16_t zBuild = 1;
  std::string zVersion;
  std::string zCaption;
  std::string zBuildVersion;
  TModuleType zModuleType = mtUnknown;
  std::string zTitle;
  std::string zProduct = "Unknown";
  std::string zInternalName;
  std::string zCompany;
  std::string zCopyright;
  std::string zLanguage;
  platform::FixedFileInfo fFixedFileInfo;
  TTransRecArray fTransTable;
  bool fHasVerInfo = false;
  std::optional<platform::VersionBlock> fVerInfo;  // kept for later string look-ups
};
