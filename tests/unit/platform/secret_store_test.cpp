/*
 * Checks that protectSecret and unprotectSecret undo each other within one folder, and that the
 * base64 helpers agree with known pairs. The folder carries the shared state: sealing a non-empty
 * value leaves a secret.key there, and opening needs that same key, so a value sealed in one
 * TempDir is refused in another. Plain values pass through unchanged, while damaged sealed ones
 * give an error.
 */
#include "platform/secret_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_dir.h"

namespace tavenly {
namespace {

using testing::TempDir;

// Returns the permission bits alone; a failed stat gives 0, which can't equal the 0600 expected
// below.
unsigned modeOf(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777u;
}

TEST(SecretStore, ProtectsWithAPrivateKeyAndOpensAgain) {
  TempDir dir;
  auto first = protectSecret(dir.path(), "s3cret-key");
  auto second = protectSecret(dir.path(), "s3cret-key");
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(first->starts_with("enc:v1:"));
  EXPECT_EQ(first->find("s3cret"), std::string::npos);
  EXPECT_NE(*first, *second);  // a fresh nonce every time

  const auto keyFile = dir.path() / "secret.key";
  EXPECT_EQ(std::filesystem::file_size(keyFile), 32u);
  EXPECT_EQ(modeOf(keyFile), 0600u);

  // Opening the first value after the second was sealed shows that both calls used one key; a
  // replaced key would fail here.
  auto opened = unprotectSecret(dir.path(), *first);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(*opened, "s3cret-key");
  EXPECT_EQ(*unprotectSecret(dir.path(), *second), "s3cret-key");
}

TEST(SecretStore, PassesPlainAndEmptyValuesThrough) {
  TempDir dir;
  EXPECT_EQ(*protectSecret(dir.path(), ""), "");
  // An empty value has nothing to seal, so no key is made for it.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "secret.key"));
  EXPECT_EQ(*unprotectSecret(dir.path(), "old plain value"), "old plain value");
  EXPECT_EQ(*unprotectSecret(dir.path(), ""), "");
}

TEST(SecretStore, RefusesDamagedOrForeignValues) {
  TempDir dir;
  TempDir other;
  const std::string sealed = *protectSecret(dir.path(), "value");
  // "enc:v1:" is 7 characters long, so this leaves just the encoded part.
  const std::string body = sealed.substr(7);
  std::string flipped = sealed;
  // Index 10 is the fourth character after the prefix; swapping one base64 letter for another
  // keeps the text decodable, so the refusal must come from a later check.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  const std::string foreign = *protectSecret(other.path(), "value");

  const struct {
    const char* name;
    std::string stored;
  } cases[] = {
      {"flipped byte", flipped},          {"truncated", sealed.substr(0, sealed.size() - 4)},
      {"not base64", "enc:v1:!!!!"},      {"too short", "enc:v1:AAAA"},
      {"empty body", "enc:v1:"},          {"other installation's key", foreign},
      {"windows value", "dpapi:" + body},
  };
  for (const auto& c : cases) EXPECT_FALSE(unprotectSecret(dir.path(), c.stored).ok()) << c.name;

  TempDir noKey;
  EXPECT_FALSE(unprotectSecret(noKey.path(), sealed).ok());
  EXPECT_FALSE(std::filesystem::exists(noKey.path() / "secret.key"));  // reading never creates a key
}

TEST(SecretStore, FailsRatherThanWritingInClearWhenNoKeyCanBeMade) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "secret.key");  // in the way of the key file
  auto sealed = protectSecret(dir.path(), "value");
  // Handing the input back instead would look like success, and unprotectSecret would later accept
  // it as a plain value.
  EXPECT_FALSE(sealed.ok());
}

TEST(Base64, FollowsRfc4648) {
  const struct {
    const char* bytes;
    const char* text;
  } vectors[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"}};
  for (const auto& v : vectors) {
    EXPECT_EQ(encodeBase64(v.bytes), v.text);
    auto decoded = decodeBase64(v.text);
    ASSERT_TRUE(decoded.ok()) << v.text;
    EXPECT_EQ(*decoded, v.bytes);
  }
  // Decoding is strict: short padding, an inner space, a line break and a foreign character are
  // refused, not skipped.
  for (const char* bad : {"Zg=", "Zm9v Yg==", "Zm9\n", "Z$=="}) EXPECT_FALSE(decodeBase64(bad).ok()) << bad;
}

}  // namespace
}  // namespace tavenly
