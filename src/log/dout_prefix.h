// Log-prefix providers: the first argument of most gateway operations. A provider names the
// context and subsystem its messages go to and writes the text that opens each message.
#pragma once

#include <ostream>

class VornContext;

class DoutPrefixProvider {
 public:
  virtual std::ostream& gen_prefix(std::ostream& out) const = 0;
  virtual VornContext* get_cct() const = 0;
  virtual unsigned get_subsys() const = 0;
  virtual ~DoutPrefixProvider() = default;
};

class NoDoutPrefix : public DoutPrefixProvider {
 public:
  NoDoutPrefix(VornContext* cct, unsigned subsys) : cct(cct), subsys(subsys) {}
  std::ostream& gen_prefix(std::ostream& out) const override { return out; }
  VornContext* get_cct() const override { return cct; }
  unsigned get_subsys() const override { return subsys; }

 private:
  VornContext* const cct;
  const unsigned subsys;
};

class DoutPrefix : public NoDoutPrefix {
 public:
  DoutPrefix(VornContext* cct, unsigned subsys, const char* prefix)
      : NoDoutPrefix(cct, subsys), prefix(prefix) {}
  // A null prefix leaves the stream bad, so the rest of that message is dropped.
  std::ostream& gen_prefix(std::ostream& out) const override { return out << prefix; }

 private:
  const char* const prefix;
};
