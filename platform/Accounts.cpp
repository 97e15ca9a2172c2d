/*
 * Looks up users and groups with the re-entrant getpwnam_r, getpwuid_r and getgrgid_r calls, each
 * with a buffer sized by sysconf. It also names the process's own account, with the root-only
 * system marker taking precedence.
 */
#include "Accounts.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "ServiceManager.h"

namespace platform {

namespace {

std::size_t bufferSize(int which) {
  long size = ::sysconf(which);
  // sysconf reports -1 when it gives no size; 16384 bytes are used then.
  return size > 0 ? static_cast<std::size_t>(size) : 16384;
}

template <typename Lookup>
std::optional<UserAccount> lookUpUser(Lookup lookup) {
  std::vector<char> buffer(bufferSize(_SC_GETPW_R_SIZE_MAX));
  struct passwd entry, *found = nullptr;
  // A non-zero return is an error and a null found means no such entry; both give an empty
  // optional.
  if (lookup(&entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  // The fields are copied into the result before the buffer they point into is freed.
  return UserAccount{found->pw_name, found->pw_uid, found->pw_gid, found->pw_dir};
}

}  // namespace

std::optional<UserAccount> findUser(const std::string& name) {
  return lookUpUser([&](passwd* entry, char* buffer, std::size_t size, passwd** found) {
    return ::getpwnam_r(name.c_str(), entry, buffer, size, found);
  });
}

std::optional<UserAccount> findUser(std::uint32_t uid) {
  return lookUpUser([&](passwd* entry, char* buffer, std::size_t size, passwd** found) {
    return ::getpwuid_r(uid, entry, buffer, size, found);
  });
}

std::optional<std::string> groupName(std::uint32_t gid) {
  std::vector<char> buffer(bufferSize(_SC_GETGR_R_SIZE_MAX));
  struct group entry, *found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::nullopt;
  return std::string(found->gr_name);
}

bool runsAsAdministrator() { return ::geteuid() == 0; }

std::string accountName() {
  const char* marker = std::getenv(kServiceAccountEnv);
  // The marker counts only under effective user id 0, and only when it equals the system user name
  // exactly.
  if (runsAsAdministrator() && marker && std::string(marker) == kSystemUserName)
    return kSystemUserName;
  auto user = findUser(static_cast<std::uint32_t>(::geteuid()));
  // Otherwise the name of the effective user id, or empty when the database does not know it.
  return user ? user->name : std::string();
}

}  // namespace platform
