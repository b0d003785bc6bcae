// Byte-buffer list: the byte container that binary encoders append to and decoders read from
// through a const_iterator. Also reads whole streams and converts to and from Base64.
// Storage is one contiguous block; a list is a plain value and is not safe to modify from
// several threads at once (concurrent const use is fine).
#pragma once

#include <concepts>
#include <cstddef>
#include <iosfwd>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "buffer/error.h"

namespace vorn::buffer {
inline namespace v15_2_0 {

class list {
 public:
  // The list's chain of buffers. Kept as a type of its own so callers can empty the chain
  // without touching the list object.
  class buffers_t {
   public:
    // Releases every buffer and leaves the chain empty.
    void clear_and_dispose() noexcept;
    bool empty() const noexcept { return bytes_.empty(); }

   private:
    friend class list;
    std::string bytes_;
  };

  // A range of bytes reserved by append_hole() and written later, for example a length
  // that is known only after the body is written. Stays valid while the list grows; writing
  // outside the range, or after the list was cleared, throws std::out_of_range.
  class hole {
   public:
    // Writes n bytes at offset pos within the hole.
    void copy_in(std::size_t pos, const char* src, std::size_t n);
    std::size_t offset() const noexcept { return off_; }
    std::size_t length() const noexcept { return len_; }

   private:
    friend class list;
    hole(list* owner, std::size_t off, std::size_t len) : owner_(owner), off_(off), len_(len) {}
    list* owner_;
    std::size_t off_;
    std::size_t len_;
  };

  // Reads a list from a position onwards. It holds the list by pointer and an offset, so it
  // stays valid while the list is appended to, but not after the list is destroyed or moved.
  // Copying an iterator is a shallow copy: both read the same list independently.
  // Every read past the end throws end_of_buffer and leaves the position unchanged.
  class const_iterator {
   public:
    const_iterator() = default;
    const_iterator(const list* l, std::size_t off) : list_(l), off_(off) {}

    // Copies the next n bytes into dest and advances.
    void copy(std::size_t n, char* dest);
    // Appends the next n bytes to dest (it is not emptied) and advances.
    void copy(std::size_t n, std::string& dest);
    // Appends the next n bytes to dest and advances.
    void copy(std::size_t n, list& dest);

    // Moves forward by n bytes.
    void advance(std::size_t n);
    void skip(std::size_t n) { advance(n); }
    const_iterator& operator+=(std::size_t n) {
      advance(n);
      return *this;
    }

    std::size_t get_off() const noexcept { return off_; }
    std::size_t get_remaining() const noexcept;
    bool end() const noexcept { return get_remaining() == 0; }

    // The end (an offset into the list) of the innermost frame being read; the largest
    // offset when no frame is open. A decoder checks an item count it reads against
    // get_frame_remaining(), so that a count cannot claim the bytes of the records after its
    // own frame. Reads are not held to it. Copies carry it along.
    std::size_t frame_end() const noexcept { return frame_end_; }
    void set_frame_end(std::size_t end) noexcept { frame_end_ = end; }
    // The bytes left before the frame's end or the list's end, whichever comes first.
    std::size_t get_frame_remaining() const noexcept;

    // The bytes from the position to the end of the list, without advancing. Valid until
    // the list is next modified.
    std::string_view rest() const noexcept;

   private:
    bool need(std::size_t n) const;

    const list* list_ = nullptr;
    std::size_t off_ = 0;
    std::size_t frame_end_ = std::numeric_limits<std::size_t>::max();
  };

  list() = default;

  void append(const char* data, std::size_t n) { buffers_.bytes_.append(data, n); }
  void append(std::string_view s) { buffers_.bytes_.append(s); }
  void append(char c) { buffers_.bytes_.push_back(c); }
  void append(const list& other) { buffers_.bytes_.append(other.buffers_.bytes_); }

  // Appends an integer in little-endian byte order, sizeof(T) bytes.
  template <std::integral T>
  void append_le(T v) {
    using U = std::make_unsigned_t<T>;
    U u = static_cast<U>(v);
    char bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      bytes[i] = static_cast<char>(u & 0xff);
      u = static_cast<U>(u >> 8);
    }
    append(bytes, sizeof(T));
  }

  // Appends n zero bytes to be written later through the returned hole.
  hole append_hole(std::size_t n);

  // Appends everything the stream holds up to its end. Returns 0, or -EIO when the stream
  // reports a read error (what was read before the error stays appended).
  [[nodiscard]] int read_stream(std::istream& in);

  std::size_t length() const noexcept { return buffers_.bytes_.size(); }
  bool empty() const noexcept { return buffers_.bytes_.empty(); }
  void clear() noexcept { buffers_.clear_and_dispose(); }

  // The contents as one contiguous block; valid until the list is next modified.
  const char* c_str() const noexcept { return buffers_.bytes_.data(); }
  std::string_view view() const noexcept { return buffers_.bytes_; }
  std::string to_str() const { return buffers_.bytes_; }

  const_iterator begin() const noexcept { return const_iterator(this, 0); }
  const_iterator cbegin() const noexcept { return begin(); }

  buffers_t& buffers() noexcept { return buffers_; }
  const buffers_t& buffers() const noexcept { return buffers_; }

  // Appends the standard Base64 form (RFC 4648 alphabet, "=" padding, no line breaks) of
  // this list's bytes to out.
  void encode_base64(list& out) const;
  // Appends the bytes that the Base64 text in `in` stands for. Throws malformed_input, and
  // appends nothing, when the text holds a character outside the alphabet (line breaks and
  // blanks included), its length is not a multiple of 4, or its padding is misplaced.
  void decode_base64(const list& in);

  friend bool operator==(const list& a, const list& b) noexcept { return a.view() == b.view(); }

 private:
  buffers_t buffers_;
};

}  // namespace v15_2_0
}  // namespace vorn::buffer
