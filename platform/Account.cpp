/*
 * Reports administrator rights as an effective user id of zero.
 */
#include "Account.h"

#include <unistd.h>

namespace platform {

bool runsAsAdministrator() { return ::geteuid() == 0; }

}  // namespace platform
