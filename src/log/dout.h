// Log statements. Each source file that logs defines dout_subsys first, for example
//   #define dout_subsys vorn_subsys_zib
// then writes  ldout(cct, 10) << "text " << value << dendl;
// The level is tested before anything else: an ungathered statement builds no entry and does
// not evaluate its arguments. A null context, or a null prefix provider, logs nothing.
#pragma once

#include <ostream>

#include "common/context.h"
#include "log/dout_prefix.h"
#include "log/entry.h"

namespace vorn::logging {

inline bool dout_gather(const VornContext* cct, unsigned sub, int v) {
  return cct && (v <= 0 || cct->_conf.subsys().should_gather(sub, v));
}

inline VornContext* dpp_cct(const DoutPrefixProvider* dpp) {
  return dpp ? dpp->get_cct() : nullptr;
}

inline bool dpp_gather(const DoutPrefixProvider* dpp, int v) {
  VornContext* cct = dpp_cct(dpp);
  return cct && cct->_conf.subsys().should_gather(dpp->get_subsys(), v);
}

}  // namespace vorn::logging

#define dout_impl_(cct_expr, gather_expr, sub_expr, v)                                            \
  do {                                                                                            \
    VornContext* const _dout_cct = (cct_expr);                                                    \
    if (gather_expr) {                                                                            \
      ::vorn::logging::MutableEntry _dout_e(static_cast<short>(v), static_cast<short>(sub_expr)); \
      std::ostream* _dout = &_dout_e.get_ostream();

#define dendl                                        \
  std::flush;                                        \
  _dout_cct->_log->submit_entry(std::move(_dout_e)); \
  }                                                  \
  }                                                  \
  while (0)

#define lsubdout(cct, sub, v)                                                        \
  dout_impl_((cct), ::vorn::logging::dout_gather(_dout_cct, vorn_subsys_##sub, (v)), \
             vorn_subsys_##sub, (v)) *                                               \
      _dout

#define ldout(cct, v)                                                                              \
  dout_impl_((cct), ::vorn::logging::dout_gather(_dout_cct, dout_subsys, (v)), dout_subsys, (v)) * \
      _dout

#define lderr(cct) ldout((cct), -1)

#define ldpp_dout(dpp, v)                                                            \
  dout_impl_(::vorn::logging::dpp_cct(dpp), ::vorn::logging::dpp_gather((dpp), (v)), \
             (dpp)->get_subsys(), (v))(dpp)                                          \
      ->gen_prefix(*_dout)
