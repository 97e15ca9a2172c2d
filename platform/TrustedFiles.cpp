/*
 * Opens, checks, reads and removes files and folders through descriptors, always with O_NOFOLLOW,
 * so a link in the last part of a name makes the open fail instead of being followed. Folder
 * helpers return descriptors that serve as the base for the *at calls. trustedFolder judges a
 * folder by owner and write bits read from its open descriptor. openRegularAt checks the type and
 * owner of the file it actually opened, not of the name beforehand, and O_NONBLOCK keeps a FIFO
 * from stalling the open. removeTreeAt descends through folder descriptors down to a fixed depth.
 */
#include "TrustedFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "MachineRoot.h"
#include "OSError.h"

namespace platform {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Nesting depth below the named entry at which removeTreeAt stops descending and reports failure
// for a folder.
constexpr int kDepthLimit = 32;

// Keeps a descriptor only when it is a regular file of the expected owner.
UniqueFd checkedRegular(UniqueFd fd, uid_t owner) {
  // An empty descriptor passes through untouched, so the errno from the failed open is kept.
  if (!fd) return fd;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return UniqueFd();
  if (!S_ISREG(st.st_mode) || (owner != kAnyOwner && st.st_uid != owner)) {
    errno = EACCES;
    return UniqueFd();
  }
  return fd;
}

bool removeTreeAt(int dirFd, const std::string& name, int depth) {
  // Unlinking first covers files and links in one call; on a folder unlink fails with EISDIR or
  // EPERM, depending on the system, and only those errors lead into the folder.
  if (::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT) return true;
  if ((errno != EISDIR && errno != EPERM) || depth >= kDepthLimit) return false;
  UniqueFd folder(::openat(dirFd, name.c_str(), kFolderFlags));
  if (!folder) return errno == ENOENT;
  std::vector<std::string> names;
  {
    // The listing gets a duplicate, so closedir does not close the descriptor that the children
    // are then removed through.
    DIR* listing = ::fdopendir(::dup(folder.get()));
    if (!listing) return false;
    while (dirent* entry = ::readdir(listing)) {
      std::string child = entry->d_name;
      if (child != "." && child != "..") names.push_back(std::move(child));
    }
    ::closedir(listing);
  }
  // Names are gathered before any removal, so the listing is never read while it changes; a child
  // that stays behind makes the final rmdir fail, and that is how its failure is reported.
  for (const std::string& child : names) removeTreeAt(folder.get(), child, depth + 1);
  return ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

}  // namespace

UniqueFd openFolder(const std::string& path) {
  return UniqueFd(::open(path.c_str(), kFolderFlags));
}

UniqueFd openFolderAt(int dirFd, const std::string& name) {
  return UniqueFd(::openat(dirFd, name.c_str(), kFolderFlags));
}

bool trustedFolder(int dirFd) {
  struct stat st;
  if (::fstat(dirFd, &st) != 0) return false;
  return S_ISDIR(st.st_mode) && (st.st_uid == ::geteuid() || st.st_uid == 0) &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

UniqueFd makeTrustedFolder(const std::string& path, mode_t mode, const char* call) {
  makeFolders(path, mode, call);
  UniqueFd folder = openFolder(path);
  // A link or a non-folder at the path is reported as access denied.
  if (!folder) throw OSError::fromErrno(call, errno == ELOOP || errno == ENOTDIR ? EACCES : errno);
  if (!trustedFolder(folder.get())) throw OSError(call, kErrorAccessDenied);
  return folder;
}

UniqueFd openRegularAt(int dirFd, const std::string& name, int flags, mode_t mode, uid_t owner) {
  return checkedRegular(
      UniqueFd(::openat(dirFd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode)),
      owner);
}

UniqueFd openRegular(const std::string& path, int flags, uid_t owner) {
  return openRegularAt(AT_FDCWD, path, flags, 0, owner);
}

std::optional<std::string> readSmallFile(int fd, std::size_t limit) {
  std::string text;
  char buffer[4096];
  for (off_t offset = 0;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    offset += n;
    if (text.size() > limit) return std::nullopt;
  }
}

bool removeTreeAt(int dirFd, const std::string& name) { return removeTreeAt(dirFd, name, 0); }

}  // namespace platform
