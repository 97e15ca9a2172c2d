// Look-ups in the machine's account database: a user by name or id, a group's
// name by id. The service manager resolves service accounts with them; the
// engine names the owner and group of its status block with them. Also the
// account the process itself runs under and whether it has administrator
// rights.
//
// The system account of services: a process that the service manager
// (ServiceManager.h) starts as "LocalSystem" runs as root with the marker
// CORVINA_SERVICE_ACCOUNT=SYSTEM in its environment and reads its account
// name as "SYSTEM". A program that root starts from a shell has no marker and
// reads "root"; the marker counts only for root, so that no other account
// can pass for the system account.
//
// Thread-safety: callable from any thread (re-entrant look-ups) while nobody
// changes the environment.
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

// The name of the account the process runs under (its effective user id):
// "SYSTEM" for the system account of services, as above; empty when the
// account database does not know the id.
std::string accountName();

}  // namespace platform
