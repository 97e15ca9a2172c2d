// Look-ups in the machine's account database: a user by name or id, a group's
// name by id. The service manager resolves service accounts with them; the
// engine names the owner and group of its status block with them. Also
// whether the process itself runs with administrator rights.
//
// Thread-safety: callable from any thread (re-entrant look-ups).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct UserAccount {
  std::string name;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;  // primary group
  std::string home;
};

// Empty when no such account exists or the look-up fails.
std::optional<UserAccount> findUser(const std::string& name);
std::optional<UserAccount> findUser(std::uint32_t uid);
std::optional<std::string> groupName(std::uint32_t gid);

// True when the process runs with the effective user id 0, which is what
// "administrator rights" means on this platform.
bool runsAsAdministrator();

}  // namespace platform
