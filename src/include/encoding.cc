/*
 * Frames records behind a six-byte header and codes the scalars, strings and times inside them.
 * The writer reserves a hole for the header, because the body's length is known only at finish().
 * The reader narrows the iterator's frame end to the body, which is the bound decode_count checks
 * against, and puts the outer end back in finish() or on destruction.
 */
#include "include/encoding.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "common/real_clock.h"

namespace vorn {
void throw_cannot_decode(std::string_view signature, uint8_t decoder_version, uint8_t struct_v,
                         uint8_t struct_compat) {
  std::string text = "Decoder at '";
  text.append(signature);
  text += "' v=" + std::to_string(decoder_version) +
          " cannot decode v=" + std::to_string(struct_v) +
          " minimal_decoder=" + std::to_string(struct_compat);
  throw buffer::malformed_input(text);
}

void throw_past_end(std::string_view signature) {
  std::string text(signature);
  text.append(" decode past end of struct encoding");
  throw buffer::malformed_input(text);
}

// Members initialise in declaration order, so the hole is appended before body_start_ is taken and
// the header is not counted as body.
EnvelopeWriter::EnvelopeWriter(uint8_t version, uint8_t compat, buffer::list& bl)
    : bl_(bl),
      header_(bl.append_hole(kEnvelopeHeaderSize)),
      body_start_(bl.length()),
      version_(version),
      compat_(compat) {}

void EnvelopeWriter::finish() {
  const std::size_t body = bl_.length() - body_start_;
  // Checked before the cast below, which would wrap: a body of 2^32 + 5 bytes would be recorded as
  // 5.
  if (body > std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("encoded record body exceeds 4 GiB");
  }
  buffer::list header;
  encode(version_, header);
  encode(compat_, header);
  encode(static_cast<uint32_t>(body), header);
  header_.copy_in(0, header.c_str(), header.length());
}

EnvelopeReader::EnvelopeReader(uint8_t version, buffer::list::const_iterator& p,
                               std::string_view signature)
    : p_(p), signature_(signature) {
  read_header(version, 0, 0);
}

EnvelopeReader::EnvelopeReader(uint8_t version, uint8_t compat_since, uint8_t length_since,
                               buffer::list::const_iterator& p, std::string_view signature)
    : p_(p), signature_(signature) {
  read_header(version, compat_since, length_since);
}

void EnvelopeReader::read_header(uint8_t version, uint8_t compat_since, uint8_t length_since) {
  decode(struct_v_, p_);
  // The current form passes 0 for both thresholds, so both tests hold. With compat_since 3, a
  // version 2 record skips this byte and struct_compat_ stays 0.
  if (struct_v_ >= compat_since) {
    decode(struct_compat_, p_);
    if (struct_compat_ > version) {
      throw_cannot_decode(signature_, version, struct_v_, struct_compat_);
    }
  }
  if (struct_v_ >= length_since) {
    uint32_t len;
    decode(len, p_);
    if (len > p_.get_remaining()) throw_past_end(signature_);
    has_end_ = true;
    end_ = p_.get_off() + len;
    outer_end_ = p_.frame_end();
    // A body end of 50 inside an outer end of 40 gives a frame end of 40.
    p_.set_frame_end(std::min(end_, outer_end_));
    open_ = true;
  }
}

// Covers a decoder that throws before finish(); after finish(), open_ is false and this does
// nothing.
EnvelopeReader::~EnvelopeReader() { close_frame(); }

void EnvelopeReader::close_frame() noexcept {
  if (!open_) return;
  p_.set_frame_end(outer_end_);
  open_ = false;
}

std::size_t EnvelopeReader::body_remaining() const noexcept {
  if (!has_end_ || p_.get_off() >= end_) return 0;
  return end_ - p_.get_off();
}

void EnvelopeReader::finish() {
  close_frame();
  if (!has_end_) return;
  // Must precede the unsigned subtraction, which would wrap. With end_ 40 and offset 34, 6 bytes
  // are skipped.
  if (p_.get_off() > end_) throw_past_end(signature_);
  p_.skip(end_ - p_.get_off());
}

void encode(bool v, buffer::list& bl) { bl.append(static_cast<char>(v ? 1 : 0)); }

void decode(bool& v, buffer::list::const_iterator& p) {
  uint8_t byte;
  decode(byte, p);
  v = byte != 0;
}

void encode(std::string_view s, buffer::list& bl) {
  if (s.size() > std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("string too long to encode");
  }
  encode(static_cast<uint32_t>(s.size()), bl);
  bl.append(s);
}

void encode(const std::string& s, buffer::list& bl) { encode(std::string_view(s), bl); }

// Without this overload a literal would choose encode(bool), since pointer to bool is a standard
// conversion.
void encode(const char* s, buffer::list& bl) { encode(std::string_view(s), bl); }

void decode(std::string& s, buffer::list::const_iterator& p) {
  uint32_t len;
  decode(len, p);
  s.clear();
  if (len > p.get_remaining()) throw buffer::end_of_buffer();
  p.copy(len, s);
}

void encode(const utime_t& t, buffer::list& bl) {
  encode(t.sec(), bl);
  encode(t.nsec(), bl);
}

void decode(utime_t& t, buffer::list::const_iterator& p) {
  uint32_t sec, nsec;
  decode(sec, p);
  decode(nsec, p);
  t = utime_t(sec, nsec);
}

uint64_t nanos_of_parts(uint32_t sec, uint32_t nsec) {
  constexpr uint64_t kLast = uint64_t{UINT32_MAX} * kNanosPerSecond + (kNanosPerSecond - 1);
  // The 64-bit sum cannot overflow. For example, (1, 1500000000) gives 2500000000.
  return std::min(uint64_t{sec} * kNanosPerSecond + nsec, kLast);
}

uint32_t decode_count(std::size_t min_size, buffer::list::const_iterator& p) {
  uint32_t count;
  decode(count, p);
  // Dividing avoids an overflowing product: 10 bytes left at min_size 4 allow 2 items.
  if (count > p.get_frame_remaining() / min_size) throw buffer::end_of_buffer();
  return count;
}
}  // namespace vorn
