// The stand-in server's file area: one real folder whose files it lists,
// describes and sends for the requests "filelist", "fileinfo" and "fileget",
// whatever file area ("sft") a request names. Subfolders are listed by name
// but never entered; a requested name is reduced to its last part first
// (platform::peerFileName), so no request reaches outside the folder.
//
// Replies:
//  - "filelist" (parameter "spec", default "*.*"): the root holds a Folder
//    element per subfolder (attribute N and child element Name), then per
//    file a File element with the long attributes Name, Ver, Size and DT, and
//    after them per file a Files element with the child elements Name, Ver,
//    Size and DT, so that both readers of a listing find their form. A spec
//    holding a "/" lists nothing.
//  - "fileinfo" (parameter "fn"): the elements exists ("True"/"False"), ver,
//    dt and size.
//  - "fileget" (parameter "file"): the file's bytes; an empty body for a file
//    that is missing or not readable.
//
// Thread-safety: the functions only read the folder; any thread may call
// them. Needs qcXMLutilsInit().
#pragma once

#include <string>

namespace standin {

std::string FileListReply(const std::string& folder, const std::string& spec);
std::string FileInfoReply(const std::string& folder, const std::string& name);
std::string FileGetBody(const std::string& folder, const std::string& name);

}  // namespace standin
