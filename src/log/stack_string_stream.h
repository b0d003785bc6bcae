// String streams for log statements: 4096 bytes inline, recycled through a per-thread cache so
// that building a log entry's text normally allocates nothing. A stream belongs to one thread.
#pragma once

#include <boost/container/small_vector.hpp>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string_view>
#include <vector>

template <std::size_t N>
class StackStringBuf : public std::basic_streambuf<char> {
 public:
  StackStringBuf() : vec(N, boost::container::default_init) { reset(); }
  StackStringBuf(const StackStringBuf&) = delete;
  StackStringBuf& operator=(const StackStringBuf&) = delete;

  // Cuts the buffer back to its N bytes and starts writing at the front again.
  void reset() {
    vec.resize(N);
    setp(vec.data(), vec.data() + vec.size());
  }

  std::string_view strv() const { return {pbase(), static_cast<size_t>(pptr() - pbase())}; }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::streamsize room = epptr() - pptr();
    if (n <= room) {
      std::char_traits<char>::copy(pptr(), s, static_cast<size_t>(n));
      pbump(static_cast<int>(n));
      return n;
    }
    std::char_traits<char>::copy(pptr(), s, static_cast<size_t>(room));
    vec.insert(vec.end(), s + room, s + n);
    setp(vec.data(), vec.data() + vec.size());
    pbump_to_end();
    return n;
  }

  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::eof();
    vec.push_back(traits_type::to_char_type(c));
    setp(vec.data(), vec.data() + vec.size());
    pbump_to_end();
    return c;
  }

 private:
  // pbump takes an int; texts past 2 GiB are advanced in steps.
  void pbump_to_end() {
    std::ptrdiff_t left = epptr() - pptr();
    while (left > 0) {
      int step = left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
      pbump(step);
      left -= step;
    }
  }

  boost::container::small_vector<char, N> vec;
};

template <std::size_t N>
class StackStringStream : public std::basic_ostream<char> {
 public:
  StackStringStream() : basic_ostream<char>(&ssb), default_fmtflags(flags()) {}
  StackStringStream(const StackStringStream&) = delete;
  StackStringStream& operator=(const StackStringStream&) = delete;

  // Makes a recycled stream indistinguishable from a new one.
  void reset() {
    clear();
    flags(default_fmtflags);
    ssb.reset();
  }

  std::string_view strv() const { return ssb.strv(); }

 private:
  StackStringBuf<N> ssb;
  fmtflags const default_fmtflags;
};

class CachedStackStringStream {
 public:
  using sss = StackStringStream<4096>;
  using osptr = std::unique_ptr<sss>;

  CachedStackStringStream();
  ~CachedStackStringStream();
  CachedStackStringStream(CachedStackStringStream&&) = default;
  CachedStackStringStream& operator=(CachedStackStringStream&&) = default;

  sss& operator*() { return *osp; }
  sss const& operator*() const { return *osp; }
  sss* operator->() { return osp.get(); }
  sss const* operator->() const { return osp.get(); }
  sss* get() { return osp.get(); }

  static constexpr size_t max_elems = 8;

  // The calling thread's cache; exposed so that tests can observe it.
  struct Cache {
    std::vector<osptr> c;
    bool destructed = false;
    ~Cache() {
      destructed = true;
      c.clear();
    }
  };
  static thread_local Cache cache;

 private:
  osptr osp;
};
