/*
 * Seals secrets with AES-256-GCM under a random key kept in a file of the key directory. Sealing
 * loads that key, creating it on first use, and writes the marker followed by the Base64 of nonce,
 * ciphertext and tag. Opening takes the same layout apart and returns the text only when the tag
 * matches. Both directions must feed the cipher the same associated data, and the order of the
 * pieces must stay as it is, or values already stored can no longer be opened.
 */
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

#include "platform/paths.h"
#include "platform/secret_store.h"

namespace tavenly {
namespace {

constexpr const char* kKeyFileName = "secret.key";
constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;

using Key = std::array<unsigned char, kKeyBytes>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::string systemReason(int error) { return std::generic_category().message(error); }

unsigned char* bytesOf(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }
const unsigned char* bytesOf(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// The marker is authenticated with the data, so a value cannot be relabelled.
std::string_view associatedData() { return kAesSecretPrefix; }

Result<Key> readKey(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail("open secret key " + pathToUtf8(file) + ": " + systemReason(errno));
  Key key{};
  // One byte larger than a key, so that an overlong file is noticed: it gives a total of 33
  // instead of 32 and is refused, just as a short one is.
  std::array<unsigned char, kKeyBytes + 1> buffer{};
  size_t total = 0;
  while (total < buffer.size()) {
    const ssize_t got = ::read(fd, buffer.data() + total, buffer.size() - total);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += static_cast<size_t>(got);
  }
  ::close(fd);
  if (total != kKeyBytes) return fail("secret key " + pathToUtf8(file) + " is damaged");
  std::copy_n(buffer.begin(), kKeyBytes, key.begin());
  return key;
}

// Publishes a new random key with link(2), which fails when another process got there first;
// then everybody reads the one key that won.
Status createKey(const std::filesystem::path& file) {
  Key key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return fail("secret key: no random bytes");
  // The temporary file sits beside the final one because link() cannot cross file systems.
  // mkostemp replaces the X characters in place.
  std::string temp = pathToUtf8(file) + ".tmp-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail("create secret key " + pathToUtf8(file) + ": " + systemReason(errno));
  // The key is written and synced before it gets its final name, so no reader finds a partial key
  // under that name.
  bool written = ::fchmod(fd, 0600) == 0 && ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                 ::fsync(fd) == 0;
  const int writeError = errno;
  // The close comes first in the expression so that it also runs after a failed write. The error
  // was saved above because close and unlink may change errno.
  written = (::close(fd) == 0) && written;
  if (!written) {
    ::unlink(temp.c_str());
    return fail("write secret key " + pathToUtf8(file) + ": " + systemReason(writeError));
  }
  // EEXIST counts as success: another process has published its key, and ours is dropped with the
  // temporary file.
  const bool linked = ::link(temp.c_str(), file.c_str()) == 0 || errno == EEXIST;
  const int linkError = errno;
  ::unlink(temp.c_str());
  if (!linked) return fail("create secret key " + pathToUtf8(file) + ": " + systemReason(linkError));
  return {};
}

// The key is read back from the file even right after creation, since the one that won may not be
// the one made here. keyDir itself must already exist.
Result<Key> loadOrCreateKey(const std::filesystem::path& keyDir) {
  const std::filesystem::path file = keyDir / kKeyFileName;
  if (::access(file.c_str(), F_OK) != 0) {
    if (Status created = createKey(file); !created) return Error{created.error()};
  }
  return readKey(file);
}

}  // namespace

Result<std::string> sealSecretPlatform(const std::filesystem::path& keyDir, std::string_view plain) {
  auto key = loadOrCreateKey(keyDir);
  if (!key) return Error{key.error()};

  // One buffer holds nonce, ciphertext and tag in that order. A secret of 10 bytes takes 12 + 10 +
  // 16 = 38 bytes, which become 52 Base64 characters after the marker.
  std::string sealed(kNonceBytes + plain.size() + kTagBytes, '\0');
  unsigned char* nonce = bytesOf(sealed);
  // Every call needs a fresh nonce, as GCM loses its protection when one repeats under the same
  // key. Sealing the same text twice therefore gives different results.
  if (RAND_bytes(nonce, static_cast<int>(kNonceBytes)) != 1) return fail("encrypt secret: no random bytes");
  unsigned char* cipherText = nonce + kNonceBytes;
  unsigned char* tag = cipherText + plain.size();

  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int length = 0;
  const std::string_view aad = associatedData();
  // The associated data goes in first, with a null output, then the text; the tag exists only
  // after the final step. GCM adds no padding, so the ciphertext is as long as the text.
  const bool ok =
      ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytesOf(aad), static_cast<int>(aad.size())) == 1 &&
      EVP_EncryptUpdate(ctx.get(), cipherText, &length, bytesOf(plain), static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), cipherText + length, &length) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), tag) == 1;
  if (!ok) return fail("encrypt secret: cipher failed");
  return std::string(kAesSecretPrefix) + encodeBase64(sealed);
}

Result<std::string> openSecretPlatform(const std::filesystem::path& keyDir, std::string_view stored) {
  if (!stored.starts_with(kAesSecretPrefix)) return fail("secret was protected on another platform");
  auto sealed = decodeBase64(stored.substr(kAesSecretPrefix.size()));
  // The minimum of 28 bytes also keeps the length subtraction below from wrapping around.
  if (!sealed || sealed->size() < kNonceBytes + kTagBytes) return fail("protected secret is damaged");
  // Uses readKey, not loadOrCreateKey: a new key could not open an existing value, so a missing
  // key is reported as a failure.
  auto key = readKey(keyDir / kKeyFileName);
  if (!key) return Error{key.error()};

  const std::string_view data = *sealed;
  const std::string_view nonce = data.substr(0, kNonceBytes);
  const std::string_view cipherText = data.substr(kNonceBytes, data.size() - kNonceBytes - kTagBytes);
  std::string tag(data.substr(data.size() - kTagBytes));
  std::string plain(cipherText.size(), '\0');

  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int length = 0;
  const std::string_view aad = associatedData();
  // The tag must be set before the final step, which compares it. Until that succeeds the
  // decrypted bytes are unverified, so plain is returned only when the whole chain holds; another
  // key or a changed byte ends in the failure below.
  const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), bytesOf(nonce)) == 1 &&
                  EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytesOf(aad), static_cast<int>(aad.size())) == 1 &&
                  EVP_DecryptUpdate(ctx.get(), bytesOf(plain), &length, bytesOf(cipherText),
                                    static_cast<int>(cipherText.size())) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1 &&
                  EVP_DecryptFinal_ex(ctx.get(), bytesOf(plain) + length, &length) == 1;
  if (!ok) return fail("protected secret cannot be decrypted");
  return plain;
}

}  // namespace tavenly
