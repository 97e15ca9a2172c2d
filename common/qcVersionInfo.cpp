/*
 * Reads a file's version block through the platform layer once, during construction, and derives
 * every field from it. The fixed part gives the four version numbers. The translation table gives
 * the language. String look-ups under the first translation give the product, title, company and
 * module type. The block stays stored so that GetString can look up further values later. Without
 * a version block the object keeps its defaults, and the string routines throw.
 */
#include "qcVersionInfo.h"

#include <cstdio>
#include <utility>

#include "BinaryFile.h"
#include "System.h"
#include "Text.h"

namespace {

// Compares the text against a fixed list without regard to case; unlisted or empty text, such as a
// missing ModuleType string, gives mtUnknown.
TModuleType ModuleTypeOf(const std::string& text) {
  static const std::pair<const char*, TModuleType> kTypes[] = {
      {"Server", mtServer}, {"Server AddIn", mtServerAddin},
      {"Client", mtClient}, {"Utility", mtUtility},
      {"Tool", mtTool},     {"Admin", mtAdmin},
  };
  for (const auto& [name, type] : kTypes)
    if (platform::sameText(text, name)) return type;
  return mtUnknown;
}

}  // namespace

TVersionInfo::TVersionInfo(const std::string& FileName) { Load(FileName); }

TVersionInfo::TVersionInfo() : TVersionInfo(platform::exePath()) {}

void TVersionInfo::Load(const std::string& FileName) {
  auto raw = platform::readVersionResource(FileName);
  // Set before the early return, so a file without a block leaves every other field at its
  // default.
  fHasVerInfo = raw.has_value();
  if (!fHasVerInfo) return;

  zFileName = FileName;
  fVerInfo.emplace(std::move(*raw));
  if (!fVerInfo->wellFormed()) throw EVersionInfo("Can't load version information");
  auto fixed = fVerInfo->queryValue("\\");
  if (!fixed) throw EVersionInfo("Can't read fixed file information");
  if (fixed->size() != platform::FixedFileInfo::kSize)
    throw EVersionInfo("Fixed file information record wrong size");
  fFixedFileInfo = platform::FixedFileInfo::fromBytes(fixed->data());

  // Each entry is four bytes, two little-endian 16-bit words, language then code page; the bytes
  // 09 0C E4 04 give Lang 0x0C09 and CharSet 0x04E4. A trailing partial entry is skipped.
  if (auto table = fVerInfo->queryValue("\\VarFileInfo\\Translation"))
    for (std::size_t i = 0; i + 4 <= table->size(); i += 4)
      fTransTable.push_back({platform::le16(&(*table)[i]), platform::le16(&(*table)[i + 2])});
  GetTranslation(0);  // the language and the strings below need a first translation
  zLanguage = platform::languageName(fTransTable[0].Lang);

  // Each 32-bit half holds two numbers, high word first: a fileVersionMS of 0x00080008 gives major
  // 8 and minor 8.
  zMajor = static_cast<std::uint16_t>(fFixedFileInfo.fileVersionMS >> 16);
  zMinor = static_cast<std::uint16_t>(fFixedFileInfo.fileVersionMS & 0xFFFF);
  zRelease = static_cast<std::uint16_t>(fFixedFileInfo.fileVersionLS >> 16);
  zBuild = static_cast<std::uint16_t>(fFixedFileInfo.fileVersionLS & 0xFFFF);

  zProduct = GetString("ProductName");
  zTitle = GetString("FileDescription");
  zInternalName = GetString("InternalName");
  zCompany = GetString("CompanyName");
  zCopyright = GetString("LegalCopyright");

  // The release is shown as a letter: 1 is a, 26 is z; 0 gives the
  // character before a, and from 27 on no letter is added.
  zVersion = std::to_string(zMajor) + "." + std::to_string(zMinor);
  // Release 10 adds 'j' (10 + 96), so major 8, minor 8, release 10 and build 856 give "8.8j" and
  // "8.8j [856]".
  if (zRelease <= 26) zVersion += static_cast<char>(zRelease + 96);
  zBuildVersion = zVersion + " [" + std::to_string(zBuild) + "]";
  zCaption = zProduct + " v" + zBuildVersion;
  zModuleType = ModuleTypeOf(GetString("ModuleType"));
}

void TVersionInfo::RequireVersionInfo() const {
  if (!fHasVerInfo) throw EVersionInfo("Error : NO version information");
}

// The index is checked before fTransTable is read. The nine-byte buffer holds eight hex digits and
// the NUL, so Lang 0x0C09 and CharSet 0x04E4 give "0C0904E4".
std::string TVersionInfo::GetTranslation(int Idx) const {
  RequireVersionInfo();
  if (Idx < 0 || Idx >= TranslationCount())
    throw EVersionInfo("Error : " + std::to_string(Idx) + " : invalid translation index");
  char text[9];
  std::snprintf(text, sizeof text, "%04X%04X", fTransTable[Idx].Lang, fTransTable[Idx].CharSet);
  return text;
}

std::string TVersionInfo::GetString(const std::string& Name) const {
  RequireVersionInfo();
  // Looks up \StringFileInfo\<first translation>\<Name>; a value the block lacks comes back empty
  // instead of throwing.
  auto value = fVerInfo->queryText("\\StringFileInfo\\" + GetTranslation(0) + "\\" + Name);
  return value.value_or(std::string());
}
