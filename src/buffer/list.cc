/*
 * Stores, reads and converts bytes held in one contiguous string. Holes and iterators address it
 * by offset rather than by pointer, so they survive its reallocation when it grows. Iterator
 * copies and advances go through need(), which checks the whole request before a byte is copied or
 * the offset moves. The Base64 functions build their result in a local string and append it only
 * when complete, so a failed decode leaves the list as it was.
 */
#include "buffer/list.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <istream>
#include <stdexcept>

namespace vorn::buffer {
inline namespace v15_2_0 {
namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int kNotBase64 = -1;

// Marks all bytes invalid first, then gives the 64 alphabet characters their index: 'A' is 0, '/'
// is 63, and '=' stays invalid.
constexpr std::array<int, 256> make_base64_table() {
  std::array<int, 256> table{};
  for (int& v : table) v = kNotBase64;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
  return table;
}

constexpr std::array<int, 256> kBase64Values = make_base64_table();

// Without the cast, bytes above 0x7f would be negative indexes where char is signed.
int base64_value(char c) { return kBase64Values[static_cast<unsigned char>(c)]; }

}  // namespace

void list::buffers_t::clear_and_dispose() noexcept {
  // Drop the storage too, not just the contents, as releasing the buffers would.
  std::string().swap(bytes_);
}

void list::hole::copy_in(std::size_t pos, const char* src, std::size_t n) {
  // Comparing n with len_ - pos, once pos is known to be within len_, avoids a sum that could
  // wrap. The last test catches a list that has become shorter than the hole's end.
  if (pos > len_ || n > len_ - pos || off_ + len_ > owner_->length()) {
    throw std::out_of_range("buffer::list::hole::copy_in outside the reserved bytes");
  }
  // Replaces n bytes by n bytes, so the length and the offsets of other holes stay the same.
  owner_->buffers_.bytes_.replace(off_ + pos, n, src, n);
}

list::hole list::append_hole(std::size_t n) {
  const std::size_t off = length();
  buffers_.bytes_.append(n, '\0');
  return hole(this, off, n);
}

int list::read_stream(std::istream& in) {
  char chunk[4096];
  while (in) {
    in.read(chunk, sizeof(chunk));
    // The last read usually comes up short and sets the fail bit, but its bytes still count, so
    // they are appended before the loop tests the stream again.
    append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end also sets the fail bit, so only bad() tells a real error.
  return in.bad() ? -EIO : 0;
}

void list::encode_base64(list& out) const {
  const std::string_view src = view();
  std::string text;
  text.reserve((src.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= src.size(); i += 3) {
    // Three bytes become one 24-bit number, cut into four 6-bit indexes: "Man" is 0x4d616e, giving
    // 19, 22, 5, 46, or "TWFu".
    const uint32_t v = (static_cast<unsigned char>(src[i]) << 16) |
                       (static_cast<unsigned char>(src[i + 1]) << 8) |
                       static_cast<unsigned char>(src[i + 2]);
    text.push_back(kBase64Alphabet[(v >> 18) & 0x3f]);
    text.push_back(kBase64Alphabet[(v >> 12) & 0x3f]);
    text.push_back(kBase64Alphabet[(v >> 6) & 0x3f]);
    text.push_back(kBase64Alphabet[v & 0x3f]);
  }
  const std::size_t rest = src.size() - i;
  if (rest > 0) {
    // One or two bytes are left, and the missing ones count as zero bits: "M" gives indexes 19 and
    // 16, then padding, so "TQ==".
    uint32_t v = static_cast<unsigned char>(src[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(src[i + 1]) << 8;
    text.push_back(kBase64Alphabet[(v >> 18) & 0x3f]);
    text.push_back(kBase64Alphabet[(v >> 12) & 0x3f]);
    text.push_back(rest == 2 ? kBase64Alphabet[(v >> 6) & 0x3f] : '=');
    text.push_back('=');
  }
  out.append(text);
}

void list::decode_base64(const list& in) {
  const std::string_view src = in.view();
  if (src.size() % 4 != 0) {
    throw malformed_input("base64 decode: length is not a multiple of 4");
  }
  std::string bytes;
  bytes.reserve(src.size() / 4 * 3);
  for (std::size_t i = 0; i < src.size(); i += 4) {
    const bool last = i + 4 == src.size();
    // Padding may only end the text: "xx==" or "xxx=".
    int pad = 0;
    if (last && src[i + 3] == '=') pad = src[i + 2] == '=' ? 2 : 1;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = src[i + k];
      int d = 0;
      // Padding positions add zero bits to keep the shifts aligned; an '=' anywhere else fails the
      // table lookup and is reported as bad padding.
      if (k < 4 - pad) {
        d = base64_value(c);
        if (d == kNotBase64) {
          throw malformed_input(c == '=' ? "base64 decode: bad padding"
                                         : "base64 decode: invalid character");
        }
      }
      v = (v << 6) | static_cast<uint32_t>(d);
    }
    bytes.push_back(static_cast<char>(v >> 16));
    if (pad < 2) bytes.push_back(static_cast<char>((v >> 8) & 0xff));
    if (pad < 1) bytes.push_back(static_cast<char>(v & 0xff));
  }
  append(bytes);
}

// Throws unless n bytes can be read; returns false when there is nothing to do (n == 0).
bool list::const_iterator::need(std::size_t n) const {
  if (n > get_remaining()) throw end_of_buffer();
  return n > 0;
}

std::size_t list::const_iterator::get_remaining() const noexcept {
  if (list_ == nullptr) return 0;
  const std::size_t len = list_->length();
  // The list may have shrunk below the offset, and the plain unsigned subtraction would then wrap
  // to a huge count.
  return off_ < len ? len - off_ : 0;
}

std::size_t list::const_iterator::get_frame_remaining() const noexcept {
  // With the offset at 10, a frame end of 14 and a list of 20 bytes, 4 bytes remain in the frame.
  const std::size_t in_frame = off_ < frame_end_ ? frame_end_ - off_ : 0;
  return std::min(get_remaining(), in_frame);
}

std::string_view list::const_iterator::rest() const noexcept {
  // substr() throws when the offset is past the end, which would terminate the process from this
  // noexcept method.
  if (get_remaining() == 0) return {};
  return list_->view().substr(off_);
}

void list::const_iterator::copy(std::size_t n, char* dest) {
  if (!need(n)) return;
  list_->view().copy(dest, n, off_);
  off_ += n;
}

void list::const_iterator::copy(std::size_t n, std::string& dest) {
  if (!need(n)) return;
  dest.append(list_->view().substr(off_, n));
  off_ += n;
}

void list::const_iterator::copy(std::size_t n, list& dest) {
  if (!need(n)) return;
  dest.append(list_->view().substr(off_, n));
  off_ += n;
}

void list::const_iterator::advance(std::size_t n) {
  // Called for its exception only; a throw leaves the offset untouched.
  need(n);
  off_ += n;
}

}  // namespace v15_2_0
}  // namespace vorn::buffer
