#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tavenly {

// Repairs UTF-8 that arrives in pieces: every byte that does not belong to a well-formed
// sequence (a stray continuation byte, a cut or overlong sequence, an encoded surrogate, a
// byte that never occurs in UTF-8) becomes U+FFFD, one per byte, the way Go's decoders read
// such text. Well-formed text passes through unchanged.
class Utf8Repair {
 public:
  // Appends the repaired form of `piece` to `out` through `append(out, text)`; a sequence cut
  // at the end of a piece waits for the next one.
  template <class Out, class Append>
  void feed(std::string_view piece, Out& out, Append append);

  // Flushes a sequence left open at the end of the text (each of its bytes becomes U+FFFD).
  template <class Out, class Append>
  void finish(Out& out, Append append);

 private:
  // Returns how many bytes of `text` starting at `i` form a well-formed sequence; 0 when the
  // byte at `i` starts none; -1 when the sequence is well-formed so far but cut at the end.
  static int sequenceLength(std::string_view text, size_t i);

  char pending_[4] = {};
  size_t pendingSize_ = 0;
};

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

template <class Out, class Append>
void Utf8Repair::feed(std::string_view piece, Out& out, Append append) {
  size_t i = 0;
  // Complete a sequence the previous piece cut, a byte at a time.
  while (pendingSize_ > 0) {
    const std::string_view held(pending_, pendingSize_);
    const int length = sequenceLength(held, 0);
    if (length == -1) {
      if (i == piece.size()) return;
      pending_[pendingSize_++] = piece[i++];
      continue;
    }
    if (length > 0) {
      append(out, held);
      pendingSize_ = 0;
      break;
    }
    // The first held byte starts nothing: replace it and read the held rest again.
    append(out, kReplacementCharacter);
    for (size_t k = 1; k < pendingSize_; ++k) pending_[k - 1] = pending_[k];
    --pendingSize_;
  }
  size_t clean = i;  // start of bytes not yet written
  while (i < piece.size()) {
    // Documents are megabytes of ASCII (Base64): skip it eight bytes at a time.
    while (i + 8 <= piece.size()) {
      uint64_t word = 0;
      std::memcpy(&word, piece.data() + i, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i == piece.size()) break;
    if (static_cast<unsigned char>(piece[i]) < 0x80) {
      ++i;
      continue;
    }
    const int length = sequenceLength(piece, i);
    if (length > 0) {
      i += static_cast<size_t>(length);
      continue;
    }
    append(out, piece.substr(clean, i - clean));
    if (length == -1) {
      pendingSize_ = piece.size() - i;
      for (size_t k = 0; k < pendingSize_; ++k) pending_[k] = piece[i + k];
      return;
    }
    append(out, kReplacementCharacter);
    clean = ++i;
  }
  append(out, piece.substr(clean));
}

template <class Out, class Append>
void Utf8Repair::finish(Out& out, Append append) {
  for (size_t k = 0; k < pendingSize_; ++k) append(out, kReplacementCharacter);
  pendingSize_ = 0;
}

}  // namespace tavenly
