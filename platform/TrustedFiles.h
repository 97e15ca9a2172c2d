// Files and folders that a privileged process opens, reads and removes in
// places where another account might plant a link, a FIFO or a file of its
// own. Nothing here follows a link in the last part of a name, waits on a
// FIFO or acts on a file whose type or owner is not the expected one; work
// inside a folder goes through the folder's descriptor, so a name swapped
// between a check and an act cannot lead elsewhere.
//
// Failures return an empty descriptor (or false) with errno set: ELOOP for a
// link, EACCES for a file or folder of the wrong type, owner or mode.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "UniqueFd.h"

namespace platform {

// Any owner: the owner is not checked.
inline constexpr uid_t kAnyOwner = static_cast<uid_t>(-1);

// Opens a folder for use as the base of the *at calls.
UniqueFd openFolder(const std::string& path);
UniqueFd openFolderAt(int dirFd, const std::string& name);

// True when this process may trust what is in the folder: it belongs to
// this process's account or to root, and nobody else may write to it.
bool trustedFolder(int dirFd);

// makeFolders, then opens the folder and checks that it is trusted.
// Throws OSError(call): 5 (access denied) for a folder that is not trusted.
UniqueFd makeTrustedFolder(const std::string& path, mode_t mode, const char* call);

// Opens a regular file in a folder (flags as for open, O_CREAT included).
// With an owner, a file of another owner is refused.
UniqueFd openRegularAt(int dirFd, const std::string& name, int flags, mode_t mode = 0,
                       uid_t owner = kAnyOwner);
UniqueFd openRegular(const std::string& path, int flags, uid_t owner = kAnyOwner);

// The whole content of a small file; empty when it cannot be read or holds
// more than `limit` bytes.
std::optional<std::string> readSmallFile(int fd, std::size_t limit);

// Removes the name in the folder and, for a folder, everything below it.
// True when it is gone (or was never there).
bool removeTreeAt(int dirFd, const std::string& name);

}  // namespace platform
