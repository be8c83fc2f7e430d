#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "settings/device_id.h"

namespace tavenly {
namespace {

// machine-id(5): the raw id must not leave the machine; the cloud server gets a keyed hash of it.
TEST(LinuxClientId, IsAStableHashOfTheMachineIdNeverTheIdItself) {
  auto raw = readFirstMachineIdFile({"/etc/machine-id", "/var/lib/dbus/machine-id"});
  if (!raw) GTEST_SKIP() << "this machine has no machine id: " << raw.error();

  const std::string id = getNormalizedDeviceID();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << id;
  EXPECT_NE(id, normalizeDeviceID(*raw));
  EXPECT_EQ(id, getNormalizedDeviceID());
  EXPECT_EQ(id, defaultClientIdentity().clientID);

  auto expected = appSpecificMachineId(*raw, kClientIdApplicationId);
  ASSERT_TRUE(expected.ok());
  EXPECT_EQ(id, normalizeDeviceID(*expected));
}

}  // namespace
}  // namespace tavenly
