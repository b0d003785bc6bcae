// The versioned binary envelope and the binary codecs of scalars and containers. Every record
// with a stored binary form writes itself through these helpers and reads itself back with
// them; decoders name themselves by a signature text in their error messages.
//
// Layout: all integers little-endian; a flag is one byte; a string is a 32-bit length and its
// bytes; an optional is a presence byte and the value; lists, sets and maps are a 32-bit count
// and their items (maps: key then value, in key order); time spans and points are 32-bit
// seconds then 32-bit nanoseconds. A record is framed as version (1 byte), oldest compatible
// version (1 byte), body length (4 bytes), body.
//
// Encoding a record:
//   void Foo::encode(vorn::buffer::list& bl) const {
//     ENCODE_START(2, 1, bl);
//     vorn::encode(name, bl);
//     ENCODE_FINISH(bl);
//   }
// Decoding it, with the decoder's signature kept as a string constant:
//   void Foo::decode(vorn::buffer::list::const_iterator& p) {
//     DECODE_START(2, p, kFooDecodeSignature);
//     vorn::decode(name, p);
//     if (struct_v >= 2) vorn::decode(extra, p);
//     DECODE_FINISH(p);
//   }
// A frame written in place inside another record's body can use EnvelopeWriter and
// EnvelopeReader directly, in a nested scope.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "buffer/list.h"
#include "common/real_clock.h"
#include "common/utime.h"

namespace vorn {

// Writes one envelope around the bytes appended between construction and finish().
class EnvelopeWriter {
 public:
  // Reserves the 6 header bytes at the end of bl.
  EnvelopeWriter(uint8_t version, uint8_t compat, buffer::list& bl);
  EnvelopeWriter(const EnvelopeWriter&) = delete;
  EnvelopeWriter& operator=(const EnvelopeWriter&) = delete;

  // Fills in the version, the compatible version and the body's length.
  void finish();

 private:
  buffer::list& bl_;
  buffer::list::hole header_;
  std::size_t body_start_;
  uint8_t version_;
  uint8_t compat_;
};

// Reads one envelope header at construction and closes the frame at finish(). The signature
// text names the decoder in error messages and must outlive the reader (a string constant).
// While the reader is open, the iterator's frame end is the body's end (kept within the
// enclosing frame), so counts read inside the body are checked against the body alone;
// finish() or the destructor puts the enclosing frame's end back.
class EnvelopeReader {
 public:
  // Current form: version, compatible version and length are always present. Throws
  // malformed_input when the record needs a newer reader than `version` or its length runs
  // past the input, end_of_buffer when the header itself is cut short.
  EnvelopeReader(uint8_t version, buffer::list::const_iterator& p, std::string_view signature);
  // Legacy form: the compatible-version byte is present only from record version
  // `compat_since` on, the length only from `length_since` on. Without a length the frame
  // has no known end and finish() checks nothing.
  EnvelopeReader(uint8_t version, uint8_t compat_since, uint8_t length_since,
                 buffer::list::const_iterator& p, std::string_view signature);
  EnvelopeReader(const EnvelopeReader&) = delete;
  EnvelopeReader& operator=(const EnvelopeReader&) = delete;
  ~EnvelopeReader();

  // The writer's version; the body decides from it which fields are present.
  uint8_t struct_v() const noexcept { return struct_v_; }
  // The oldest compatible version; 0 when the (legacy) record carries none.
  uint8_t struct_compat() const noexcept { return struct_compat_; }
  // Whether the frame has a known end, and the bytes of the body not read yet (0 past it).
  bool has_end() const noexcept { return has_end_; }
  std::size_t body_remaining() const noexcept;

  // Throws malformed_input when the body was read past the frame's end; otherwise skips the
  // body bytes not read (fields of a newer writer).
  void finish();

 private:
  void read_header(uint8_t version, uint8_t compat_since, uint8_t length_since);
  void close_frame() noexcept;

  buffer::list::const_iterator& p_;
  std::string_view signature_;
  uint8_t struct_v_ = 0;
  uint8_t struct_compat_ = 0;
  bool has_end_ = false;
  bool open_ = false;  // the iterator's frame end is this body's
  std::size_t end_ = 0;
  std::size_t outer_end_ = 0;
};

// The envelope's decode errors, as buffer::malformed_input with EnvelopeReader's own texts, for
// a decoder body that refuses a version itself or finds its record cut short:
// "Decoder at '<signature>' v=<decoder_version> cannot decode v=<struct_v>
// minimal_decoder=<struct_compat>" (one line), and "<signature> decode past end of struct
// encoding".
[[noreturn]] void throw_cannot_decode(std::string_view signature, uint8_t decoder_version,
                                      uint8_t struct_v, uint8_t struct_compat);
[[noreturn]] void throw_past_end(std::string_view signature);

// --- Declarations first, so that containers of any of these types find each other. ---

template <typename T>
concept EncodableInteger = std::integral<T> && !std::same_as<T, bool>;

// A record with member encode(bl) / decode(p).
template <typename T>
concept MemberEncodable = requires(const T& v, buffer::list& bl) {
  v.encode(bl);
};
template <typename T>
concept MemberDecodable = requires(T& v, buffer::list::const_iterator& p) {
  v.decode(p);
};

template <EncodableInteger T>
void encode(T v, buffer::list& bl);
template <EncodableInteger T>
void decode(T& v, buffer::list::const_iterator& p);

void encode(bool v, buffer::list& bl);
// Any non-zero byte reads as true.
void decode(bool& v, buffer::list::const_iterator& p);

void encode(std::string_view s, buffer::list& bl);
void encode(const std::string& s, buffer::list& bl);
void encode(const char* s, buffer::list& bl);
// Replaces s. The length is checked against the input before anything is allocated, so a
// text takes no more memory than the bytes it is read from.
void decode(std::string& s, buffer::list::const_iterator& p);

template <MemberEncodable T>
void encode(const T& v, buffer::list& bl);
template <MemberDecodable T>
void decode(T& v, buffer::list::const_iterator& p);

template <typename T>
void encode(const std::optional<T>& v, buffer::list& bl);
// Any non-zero presence byte means present.
template <typename T>
void decode(std::optional<T>& v, buffer::list::const_iterator& p);

template <typename A, typename B>
void encode(const std::pair<A, B>& v, buffer::list& bl);
template <typename A, typename B>
void decode(std::pair<A, B>& v, buffer::list::const_iterator& p);

// Sequences, sets and maps are replaced on decode. Every item encodes to at least one byte,
// so a count larger than the bytes left in the frame being read fails with end_of_buffer
// before any item is read. The container then grows as items are read (a vector of numbers
// reserves its count, which the check holds within the frame's bytes), so memory follows the
// input actually present, not the count.
template <typename T, typename Alloc>
void encode(const std::vector<T, Alloc>& v, buffer::list& bl);
template <typename T, typename Alloc>
void decode(std::vector<T, Alloc>& v, buffer::list::const_iterator& p);

template <typename T, typename Alloc>
void encode(const std::list<T, Alloc>& v, buffer::list& bl);
template <typename T, typename Alloc>
void decode(std::list<T, Alloc>& v, buffer::list::const_iterator& p);

template <typename T, typename Cmp, typename Alloc>
void encode(const std::set<T, Cmp, Alloc>& v, buffer::list& bl);
template <typename T, typename Cmp, typename Alloc>
void decode(std::set<T, Cmp, Alloc>& v, buffer::list::const_iterator& p);

// A key that repeats in the input keeps its first value.
template <typename K, typename V, typename Cmp, typename Alloc>
void encode(const std::map<K, V, Cmp, Alloc>& v, buffer::list& bl);
template <typename K, typename V, typename Cmp, typename Alloc>
void decode(std::map<K, V, Cmp, Alloc>& v, buffer::list::const_iterator& p);

// Time spans are written as whole seconds and the nanosecond remainder, each truncated to
// 32 bits (spans are expected to be non-negative); time points as their span since the
// clock's epoch. They are read through nanos_of_parts, so what is read writes back as itself.
template <typename Rep, typename Period>
void encode(const std::chrono::duration<Rep, Period>& d, buffer::list& bl);
template <typename Rep, typename Period>
void decode(std::chrono::duration<Rep, Period>& d, buffer::list::const_iterator& p);

template <typename Clock, typename Dur>
void encode(const std::chrono::time_point<Clock, Dur>& t, buffer::list& bl);
template <typename Clock, typename Dur>
void decode(std::chrono::time_point<Clock, Dur>& t, buffer::list::const_iterator& p);

void encode(const utime_t& t, buffer::list& bl);
void decode(utime_t& t, buffer::list::const_iterator& p);

// The bytes of an envelope header (version, compatible version, length): the smallest frame.
inline constexpr std::size_t kEnvelopeHeaderSize = 6;

// Reads a 32-bit count of items that each encode to at least `min_size` (> 0) bytes, for a
// decoder that reads the items itself. Fails with end_of_buffer when that many items cannot
// fit in the bytes left in the frame being read (not just in the input, which may hold other
// records after it), so a corrupt count cannot drive an allocation or a long loop; the items
// are still to be read one by one, growing the container as they come.
uint32_t decode_count(std::size_t min_size, buffer::list::const_iterator& p);

// Reads a count (checked as by decode_count, items of at least `min_size` bytes) and that many
// items into v in place: an item already held keeps what its encoding does not overwrite, items
// past the count are dropped. Items beyond those held are added one at a time as they are
// read: an item may take far more memory than its smallest encoding, so growing to the count up
// front would let a short input reserve a great deal. A refused count leaves v as it was; a
// failing item leaves the items before it read, itself partly read, and the held ones after it.
template <typename T, typename Alloc>
void decode_in_place(std::vector<T, Alloc>& v, std::size_t min_size,
                     buffer::list::const_iterator& p);

// Nanoseconds of a stored pair of 32-bit seconds and 32-bit nanoseconds. Nanoseconds from 10^9
// on carry into the seconds; a sum past the last instant such a pair can hold (second
// 4294967295, nanosecond 999999999) is held at that instant rather than wrapping on the next
// write.
uint64_t nanos_of_parts(uint32_t sec, uint32_t nsec);

// --- Definitions ---

namespace encoding_detail {

// The smallest number of bytes one encoded T takes.
template <typename T>
constexpr std::size_t min_encoded_size() {
  if constexpr (std::is_arithmetic_v<T>) {
    return sizeof(T);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return sizeof(uint32_t);
  } else {
    return 1;
  }
}

template <typename Seq>
void decode_sequence(Seq& v, buffer::list::const_iterator& p) {
  using T = typename Seq::value_type;
  v.clear();
  const uint32_t n = decode_count(min_encoded_size<T>(), p);
  if constexpr (std::is_arithmetic_v<T> && requires { v.reserve(n); }) v.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    T item{};
    decode(item, p);
    v.push_back(std::move(item));
  }
}

template <typename Container>
void encode_items(const Container& v, buffer::list& bl) {
  encode(static_cast<uint32_t>(v.size()), bl);
  for (const auto& item : v) encode(item, bl);
}

}  // namespace encoding_detail

template <EncodableInteger T>
void encode(T v, buffer::list& bl) {
  bl.append_le(v);
}

template <EncodableInteger T>
void decode(T& v, buffer::list::const_iterator& p) {
  using U = std::make_unsigned_t<T>;
  unsigned char bytes[sizeof(T)];
  p.copy(sizeof(T), reinterpret_cast<char*>(bytes));
  U u = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) u = static_cast<U>((u << 8) | bytes[i]);
  v = static_cast<T>(u);
}

template <MemberEncodable T>
void encode(const T& v, buffer::list& bl) {
  v.encode(bl);
}

template <MemberDecodable T>
void decode(T& v, buffer::list::const_iterator& p) {
  v.decode(p);
}

template <typename T>
void encode(const std::optional<T>& v, buffer::list& bl) {
  encode(v.has_value(), bl);
  if (v) encode(*v, bl);
}

template <typename T>
void decode(std::optional<T>& v, buffer::list::const_iterator& p) {
  bool present;
  decode(present, p);
  if (!present) {
    v.reset();
    return;
  }
  v.emplace();
  decode(*v, p);
}

template <typename A, typename B>
void encode(const std::pair<A, B>& v, buffer::list& bl) {
  encode(v.first, bl);
  encode(v.second, bl);
}

template <typename A, typename B>
void decode(std::pair<A, B>& v, buffer::list::const_iterator& p) {
  decode(v.first, p);
  decode(v.second, p);
}

template <typename T, typename Alloc>
void encode(const std::vector<T, Alloc>& v, buffer::list& bl) {
  encoding_detail::encode_items(v, bl);
}

template <typename T, typename Alloc>
void decode(std::vector<T, Alloc>& v, buffer::list::const_iterator& p) {
  encoding_detail::decode_sequence(v, p);
}

template <typename T, typename Alloc>
void encode(const std::list<T, Alloc>& v, buffer::list& bl) {
  encoding_detail::encode_items(v, bl);
}

template <typename T, typename Alloc>
void decode(std::list<T, Alloc>& v, buffer::list::const_iterator& p) {
  encoding_detail::decode_sequence(v, p);
}

template <typename T, typename Cmp, typename Alloc>
void encode(const std::set<T, Cmp, Alloc>& v, buffer::list& bl) {
  encoding_detail::encode_items(v, bl);
}

template <typename T, typename Cmp, typename Alloc>
void decode(std::set<T, Cmp, Alloc>& v, buffer::list::const_iterator& p) {
  v.clear();
  const uint32_t n = decode_count(encoding_detail::min_encoded_size<T>(), p);
  for (uint32_t i = 0; i < n; ++i) {
    T item{};
    decode(item, p);
    v.insert(v.end(), std::move(item));
  }
}

template <typename K, typename V, typename Cmp, typename Alloc>
void encode(const std::map<K, V, Cmp, Alloc>& v, buffer::list& bl) {
  encode(static_cast<uint32_t>(v.size()), bl);
  for (const auto& [key, value] : v) {
    encode(key, bl);
    encode(value, bl);
  }
}

template <typename K, typename V, typename Cmp, typename Alloc>
void decode(std::map<K, V, Cmp, Alloc>& v, buffer::list::const_iterator& p) {
  v.clear();
  const uint32_t n = decode_count(
      encoding_detail::min_encoded_size<K>() + encoding_detail::min_encoded_size<V>(), p);
  for (uint32_t i = 0; i < n; ++i) {
    K key{};
    V value{};
    decode(key, p);
    decode(value, p);
    v.emplace(std::move(key), std::move(value));  // keeps the first of a repeated key
  }
}

template <typename T, typename Alloc>
void decode_in_place(std::vector<T, Alloc>& v, std::size_t min_size,
                     buffer::list::const_iterator& p) {
  const uint32_t n = decode_count(min_size, p);
  if (v.size() > n) v.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (i == v.size()) v.emplace_back();
    decode(v[i], p);
  }
}

template <typename Rep, typename Period>
void encode(const std::chrono::duration<Rep, Period>& d, buffer::list& bl) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  // In the count's own signed type: the unsigned constant would turn a negative count huge.
  constexpr auto per_second = static_cast<std::chrono::nanoseconds::rep>(kNanosPerSecond);
  encode(static_cast<uint32_t>(ns / per_second), bl);
  encode(static_cast<uint32_t>(ns % per_second), bl);
}

template <typename Rep, typename Period>
void decode(std::chrono::duration<Rep, Period>& d, buffer::list::const_iterator& p) {
  uint32_t sec, nsec;
  decode(sec, p);
  decode(nsec, p);
  d = std::chrono::duration_cast<std::chrono::duration<Rep, Period>>(
      std::chrono::nanoseconds(nanos_of_parts(sec, nsec)));
}

template <typename Clock, typename Dur>
void encode(const std::chrono::time_point<Clock, Dur>& t, buffer::list& bl) {
  encode(t.time_since_epoch(), bl);
}

template <typename Clock, typename Dur>
void decode(std::chrono::time_point<Clock, Dur>& t, buffer::list::const_iterator& p) {
  Dur d;
  decode(d, p);
  t = std::chrono::time_point<Clock, Dur>(d);
}

}  // namespace vorn

// Frame macros for the common case of one frame per function; they declare the locals
// envelope_writer_ / envelope_reader_ and struct_v.
#define ENCODE_START(version, compat, bl) \
  ::vorn::EnvelopeWriter envelope_writer_((version), (compat), (bl))
#define ENCODE_FINISH(bl) envelope_writer_.finish()

#define DECODE_START(version, p, signature)                             \
  ::vorn::EnvelopeReader envelope_reader_((version), (p), (signature)); \
  [[maybe_unused]] const uint8_t struct_v = envelope_reader_.struct_v()

#define DECODE_START_LEGACY_COMPAT_LEN(version, compat_since, length_since, p, signature) \
  ::vorn::EnvelopeReader envelope_reader_((version), (compat_since), (length_since), (p), \
                                          (signature));                                   \
  [[maybe_unused]] const uint8_t struct_v = envelope_reader_.struct_v()

#define DECODE_FINISH(p) envelope_reader_.finish()
