/*
 * Checks user and group lookups by name and by id: root resolves to id 0 both ways, while an
 * unknown name or the id 4000000000 yields no result.
 */
#include <gtest/gtest.h>

#include "Accounts.h"

using namespace platform;

TEST(Accounts, LookUpUsersAndGroups) {
  std::optional<UserAccount> root = findUser("root");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->uid, 0u);
  EXPECT_EQ(root->gid, 0u);
  std::optional<UserAccount> byId = findUser(0u);
  ASSERT_TRUE(byId);
  EXPECT_EQ(byId->name, "root");
  EXPECT_EQ(groupName(0), "root");

  EXPECT_FALSE(findUser("no_such_user_here"));
  EXPECT_FALSE(findUser(4000000000u));
  EXPECT_FALSE(groupName(4000000000u));
}
