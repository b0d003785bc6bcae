// MonClient: the client of the cluster's monitors, from which a daemon may fetch its
// configuration at start-up. This build knows no monitors: every fetch fails, and start-up
// is run with CINIT_FLAG_NO_MON_CONFIG (or "--no-mon-config") where that matters.
#pragma once

namespace boost::asio {
class io_context;
}
class VornContext;

class MonClient {
 public:
  MonClient(VornContext* cct, boost::asio::io_context& ioc) : cct(cct), ioc(ioc) {}

  // Fetches the monitor map and the configuration. Returns 0 or a negative errno value;
  // here always -ENOENT (no monitor is known), with an error logged.
  int get_monmap_and_config();

 private:
  VornContext* cct;
  [[maybe_unused]] boost::asio::io_context& ioc;
};
