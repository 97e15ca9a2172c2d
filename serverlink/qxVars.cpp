/*
 * Sets up the server link's shared state: qxVarsInit builds one TSharedObjects holding the lookup
 * names, the SCIS thesaurus, the default field lists and collection names, and points the exported
 * globals at its members. It then settles the base data folder, creates the folder tree, forms the
 * INI paths and opens the log. qxVarsFinal clears the pointers and frees the objects, so the
 * global pointers are valid only between the two calls.
 */
#include "qxVars.h"

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "MachineRoot.h"
#include "Text.h"
#include "qcINI.h"
#include "qcLog.h"
#include "qcSystemInfo.h"
#include "qxConst.h"

std::map<int32_t, std::string>* LookupNames = nullptr;
TSubjectList* SubjectThesaurus = nullptr;
platform::StringList* DefSearchable = nullptr;
platform::StringList* DefSearchDetail = nullptr;
platform::StringList* DefCopyFields = nullptr;
platform::StringList* DefBibFields = nullptr;
std::array<std::string, 32>* DefCollNames = nullptr;

std::string ImageFolder;
std::string AddinIniFile;

namespace {

// One allocation owns every shared object, so the globals only observe it and a single reset frees
// them all.
struct TSharedObjects {
  std::map<int32_t, std::string> LookupNames;
  TSubjectList SubjectThesaurus{"SCIS"};
  platform::StringList Searchable, SearchDetail, CopyFields, BibFields;
  std::array<std::string, 32> CollNames;

  TSharedObjects() {
    Searchable.setCommaText(DefSearchableText);
    SearchDetail.setCommaText(DefSearchDetailText);
    CopyFields.setCommaText(DefCopyFieldsText);
    BibFields.setCommaText(DefBibFieldsText);
    // Index i holds the text of i + 1, so the names run "1" to "32".
    for (std::size_t i = 0; i < CollNames.size(); ++i) CollNames[i] = std::to_string(i + 1);
  }
};

std::unique_ptr<TSharedObjects> Shared;

constexpr mode_t kFolderMode = 0755;

// Creates the folder with its missing parents and returns it.
std::string MakeFolder(const std::string& aFolder) {
  platform::makeFolders(aFolder, kFolderMode, "CreateDirectory");
  return aFolder;
}

// The folder "QX8info.ini" in the program folder names, or aCurrent. The
// file belongs to the administrator: it is read, never written.
std::string InfoBaseDataFolder(const std::string& aCurrent) {
  const std::string info = BaseProgFolder + "/QX8info.ini";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(info, ec)) return aCurrent;
  // The administrator's value is trimmed and its trailing slashes are dropped, but a lone "/" is
  // kept: "/data/qx//" becomes "/data/qx". An empty result falls back to aCurrent.
  std::string folder = platform::trim(TINI(info).ReadString("Folders", "BaseData", aCurrent));
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder.empty() ? aCurrent : folder;
}

void FormFolders() {
  // The base folder is set first because the folders created below are read after it, including
  // those that qcSystemInfo forms beneath it.
  SetBaseDataFolder(InfoBaseDataFolder(BaseDataFolder));
  for (const std::string& folder : {BaseDataFolder, TempFolder, LogFolder, ConfigFolder})
    MakeFolder(folder);
  const std::string client = MakeFolder(BaseDataFolder + "/Client");
  for (const char* sub : {"Help", "Tools", "Backup"}) MakeFolder(client + "/" + sub);
  for (const char* sub : {"GMDico", "GENREico", "Sound"}) MakeFolder(BaseDataFolder + "/" + sub);
  ImageFolder = MakeFolder(ServerFolder + "/WWW/img");

  CommsIniFile = ConfigFolder + "/QX8comms.ini";
  AddinIniFile = ServerFolder + "/QX8_Addin.ini";
}

}  // namespace

void qxVarsInit() {
  // A second call keeps the existing objects and pointers, but it still forms the folders again
  // and calls Open on the log again.
  if (!Shared) {
    Shared = std::make_unique<TSharedObjects>();
    LookupNames = &Shared->LookupNames;
    SubjectThesaurus = &Shared->SubjectThesaurus;
    DefSearchable = &Shared->Searchable;
    DefSearchDetail = &Shared->SearchDetail;
    DefCopyFields = &Shared->CopyFields;
    DefBibFields = &Shared->BibFields;
    DefCollNames = &Shared->CollNames;
  }
  FormFolders();
  // The check comes after FormFolders, so the folders exist even when this throws.
  if (!AppLog) throw std::logic_error("qxVarsInit: the log is not initialised");
  AppLog->SetFileName(AppLogFile);
  AppLog->SetLevel(4);
  AppLog->Open();
}

void qxVarsFinal() {
  // The pointers are cleared before the reset so that none is left pointing into freed objects.
  LookupNames = nullptr;
  SubjectThesaurus = nullptr;
  DefSearchable = nullptr;
  DefSearchDetail = nullptr;
  DefCopyFields = nullptr;
  DefBibFields = nullptr;
  DefCollNames = nullptr;
  Shared.reset();
}
