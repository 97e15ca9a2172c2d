/*
 * Thin wrappers over platform file lookups that turn every failure into false, 0 or an empty
 * string.
 */
#include "qcSystemTools.h"

#include "FileFind.h"
#include "qcVersionInfo.h"

bool SetFileDT(const std::string& aFileName, TDateTime aDT) {
  // A date outside the DOS range is refused before the file is touched.
  if (!platform::inDosRange(aDT)) return false;
  return platform::setFileModified(aFileName, platform::toDosResolution(aDT));
}

int64_t FileSize64(const std::string& aFileName) {
  const auto found = platform::findFirstFile(aFileName);
  return found ? found->size : 0;
}

std::string FileVerText(const std::string& aFileName) {
  try {
    TVersionInfo info(aFileName);
    return info.HasVersionInfo() ? info.BuildVersion() : std::string();
  } catch (const EVersionInfo&) {
    return {};
  }
}

TDateTime FileDateTime(const std::string& aFileName) {
  // A wildcard name is refused, unlike FileSize64, which takes the first match.
  if (platform::hasWildcards(aFileName)) return 0;
  const auto found = platform::findFirstFile(aFileName);
  if (!found || found->directory) return 0;
  return platform::toDosResolution(found->modified);
}
