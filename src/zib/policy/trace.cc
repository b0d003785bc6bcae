/*
 * Carries policy trace lines to the sink that a LogOut was built with. The provider constructor
 * settles once whether tracing is on and renders the prefix; vformat then sends each line through
 * a local buffer to a stream, or straight into a log entry.
 */
#include "zib/policy/trace.h"

#include <fmt/format.h>

#include <cstddef>
#include <iterator>
#include <ostream>
#include <sstream>

#include "common/assert.h"
#include "common/context.h"
#include "log/dout_prefix.h"
#include "log/entry.h"
#include "log/subsystem_map.h"

namespace zib::IAM {

namespace {

// Formats straight into the entry's own text buffer: a line that fits its in-place bytes
// allocates nothing.
struct EntryAppender {
  using iterator_category = std::output_iterator_tag;
  using value_type = void;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = void;

  vorn::logging::StringEntry* e;

  // Dereferencing and incrementing do no work: the formatter's writes end in operator=(char),
  // which appends one character.
  EntryAppender& operator*() { return *this; }
  EntryAppender& operator++() { return *this; }
  EntryAppender operator++(int) { return *this; }
  EntryAppender& operator=(char c) {
    e->append({&c, 1});
    return *this;
  }
};

}  // namespace

LogOut::LogOut(const DoutPrefixProvider* dpp) {
  vorn_assert(dpp);
  VornContext* cct = dpp->get_cct();
  // Returning here leaves `sink` empty, so enabled() stays false for this instance even if the
  // option is switched on later.
  if (!cct || !cct->_conf.get_val<bool>("zib_iam_policy_trace")) return;
  std::ostringstream ss;
  dpp->gen_prefix(ss);
  prefix = ss.str();
  sink = dpp;
}

void LogOut::vformat(fmt::string_view fmt, fmt::format_args args) const {
  if (auto os = std::get_if<std::ostream*>(&sink)) {
    std::ostream* o = *os;
    vorn_assert(o);
    fmt::memory_buffer buf;
    fmt::vformat_to(std::back_inserter(buf), fmt, args);
    o->write(buf.data(), static_cast<std::streamsize>(buf.size()));
    *o << std::endl;
  } else if (auto p = std::get_if<const DoutPrefixProvider*>(&sink)) {
    const DoutPrefixProvider* dpp = *p;
    vorn_assert(dpp);
    vorn::logging::StringEntry e(0, vorn_subsys_zib);
    // The prefix must go in first, since the appender only adds at the end.
    e.append(prefix);
    fmt::vformat_to(EntryAppender{&e}, fmt, args);
    dpp->get_cct()->_log->submit_entry(std::move(e));
  }
}

}  // namespace zib::IAM
