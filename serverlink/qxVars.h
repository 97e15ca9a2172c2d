// The shared variables of the server link, set up once when a program
// starts: the lookup names the server client refreshes, the process-wide
// subject thesaurus, the default field lists and collection names, and the
// folder tree and INI file paths under the base data folder (the folder
// names themselves live in qcSystemInfo). The start-up ends by opening the
// log on its file in the log folder.
//
// The base data folder may be moved by the administrator: when the program
// folder holds "QX8info.ini" with the key "BaseData" in section "Folders",
// that folder is used instead. The file is only read, never written.
//
// Ownership: qxVarsInit() creates LookupNames, SubjectThesaurus, the default
// lists and DefCollNames (observer pointers, owned by the unit) and
// qxVarsFinal() frees them. Needs qcSystemInfoInit() and qcLogInit() before.
//
// Thread-safety: Init and Final run on the main thread while no other thread
// uses the unit; the paths are read-only afterwards. LookupNames is changed
// only by the server client, under its own lock.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "StringList.h"
#include "qxSubjectList.h"

// Names of the server's lookup list, by key.
extern std::map<int32_t, std::string>* LookupNames;
// The subject thesaurus, named "SCIS".
extern TSubjectList* SubjectThesaurus;
// The server record's default field lists and collection names "1" to "32".
extern platform::StringList* DefSearchable;
extern platform::StringList* DefSearchDetail;
extern platform::StringList* DefCopyFields;
extern platform::StringList* DefBibFields;
extern std::array<std::string, 32>* DefCollNames;

// ServerFolder + "/WWW/img".
extern std::string ImageFolder;
// ServerFolder + "/QX8_Addin.ini": the add-in's settings. (CommsIniFile, the
// library server's address and ports, becomes ConfigFolder + "/QX8comms.ini".)
extern std::string AddinIniFile;

// Creates the shared objects (those already there are kept), moves the base
// data folder as "QX8info.ini" says (re-forming the names of qcSystemInfo
// below it), creates the folder tree, forms CommsIniFile and AddinIniFile
// and opens the log on AppLogFile (LogFolder + "/" + AppName + ".log") at
// level 4. Throws platform::OSError when a folder cannot be created.
void qxVarsInit();
// Frees the shared objects; the paths stay as they were.
void qxVarsFinal();
