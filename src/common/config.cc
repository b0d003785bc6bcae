/*
 * Turns option text from configuration files, the environment and the command line into typed
 * values. The readers all hand their text to set_val_at, which parses it, compares its level with
 * the stored one and notes the name in changed when the value differs; take_changes later hands
 * those names on. values and levels run parallel to the option table, so a table position is the
 * index into both. Bad values do not stop a reader but wait in deferred_errors until
 * complain_about_parse_error logs them.
 */
#include "common/config.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <list>
#include <stdexcept>
#include <string>

#include "common/argparse.h"
#include "common/common_init.h"
#include "common/config_file.h"
#include "common/str_list.h"
#include "log/dout.h"

#define dout_subsys vorn_subsys_

namespace {

constexpr const char* kDefaultConfFiles =
    "/etc/vorn/$cluster.conf, $home/.vorn/$cluster.conf, $cluster.conf";
constexpr int kMaxExpandDepth = 16;

// std::visit picks the overload for the type held, so a type added to value_t needs one here too.
// A double is written with six decimals: 0.5 becomes "0.500000".
std::string to_text(const md_config_t::value_t& v) {
  struct {
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(uint64_t u) const { return std::to_string(u); }
    std::string operator()(double d) const { return std::to_string(d); }
  } visitor;
  return std::visit(visitor, v);
}

// The whole text must be the number: from_chars stops at the first character it cannot use, so
// "10k" leaves p short of the end and fails. Leading blanks and a plus sign fail too.
template <typename N>
bool parse_number(std::string_view text, N* out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && p == text.data() + text.size() && !text.empty();
}

// Must list the same words as the BOOL case of parse_value, because parse_option uses it to decide
// whether the next word belongs to a boolean option.
bool is_bool_text(std::string_view s) {
  return s == "true" || s == "false" || s == "1" || s == "0" || s == "yes" || s == "no";
}

// "'<text>' <why>": the error text for a value that does not parse.
std::string rejected(std::string_view text, std::string_view why) {
  std::string out;
  out.reserve(text.size() + why.size() + 3);
  out.append("'").append(text).append("' ").append(why);
  return out;
}

// The zeroed buffer and the byte held back keep a cut-off name null-terminated. "a.b.c" gives "a",
// a name without a dot stays whole, and a failed call gives an empty string.
std::string short_hostname() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) < 0) return {};
  std::string h(host);
  return h.substr(0, h.find('.'));
}

}  // namespace

int md_config_t::debug_subsys(std::string_view name) const {
  if (!name.starts_with("debug_") || name.size() == 6) return -1;
  return subsys.find(name.substr(6));
}

// Defaults go through parse_value too, so a table entry whose default does not fit its type throws
// at construction.
md_config_t::md_config_t() {
  auto table = vorn::get_option_table();
  values.resize(table.size());
  levels.assign(table.size(), CONF_DEFAULT);
  subsys_levels.assign(subsys.get_num(), CONF_DEFAULT);
  for (size_t i = 0; i < table.size(); ++i) {
    std::string err;
    if (parse_value(table[i], table[i].default_value, &values[i], &err) < 0) {
      throw std::logic_error("bad default for option " + std::string(table[i].name));
    }
  }
}

size_t md_config_t::index_of(std::string_view name) const {
  const vorn::Option* opt = vorn::find_option(name);
  if (!opt) throw std::out_of_range("unknown configuration option " + std::string(name));
  return static_cast<size_t>(opt - vorn::get_option_table().data());
}

int md_config_t::parse_value(const vorn::Option& opt, std::string_view text, value_t* out,
                             std::string* err) {
  using T = vorn::Option::type_t;
  switch (opt.type) {
    case T::STR:
      *out = std::string(text);
      return 0;
    case T::BOOL:
      if (text == "true" || text == "1" || text == "yes") {
        *out = true;
      } else if (text == "false" || text == "0" || text == "no") {
        *out = false;
      } else {
        if (err) *err = rejected(text, "is not a boolean");
        return -EINVAL;
      }
      return 0;
    // SECS shares the signed type and SIZE below the unsigned one, which get_val callers must
    // match. A failed parse breaks out to the shared error after the switch and leaves *out alone.
    case T::INT:
    case T::SECS: {
      int64_t v;
      if (!parse_number(text, &v)) break;
      *out = v;
      return 0;
    }
    case T::UINT:
    case T::SIZE: {
      uint64_t v;
      if (!parse_number(text, &v)) break;
      *out = v;
      return 0;
    }
    case T::FLOAT: {
      double v;
      if (!parse_number(text, &v)) break;
      *out = v;
      return 0;
    }
  }
  if (err) *err = rejected(text, "is not a number");
  return -EINVAL;
}

int md_config_t::set_val(std::string_view name, std::string_view text, std::string* err) {
  return set_val_at(name, text, CONF_OVERRIDE, err);
}

int md_config_t::set_val_at(std::string_view name, std::string_view text, int level,
                            std::string* err) {
  const vorn::Option* opt = vorn::find_option(name);
  if (!opt && name.starts_with("debug_")) {
    int sub = debug_subsys(name);
    if (sub < 0) return -ENOENT;
    // "N" or "log/gather": the gather level decides what is built.
    auto slash = text.find('/');
    // "1/5" gives "5", which is also what get_val_as_text reads back; the part before the slash is
    // not kept.
    std::string_view lv = slash == std::string_view::npos ? text : text.substr(slash + 1);
    unsigned v;
    if (!parse_number(lv, &v) || v > 255) {
      if (err) *err = rejected(text, "is not a log level");
      return -EINVAL;
    }
    auto usub = static_cast<unsigned>(sub);
    if (level < subsys_levels[usub]) return 0;
    subsys_levels[usub] = level;
    if (subsys.get_gather_level(usub) != v) {
      subsys.set_gather_level(usub, static_cast<uint8_t>(v));
      changed.emplace(name);
    }
    return 0;
  }
  if (!opt) return -ENOENT;
  value_t v;
  int r = parse_value(*opt, text, &v, err);
  if (r < 0) return r;
  auto idx = static_cast<size_t>(opt - vorn::get_option_table().data());
  // The text is parsed before this test, so a bad value is an error even when the stored level
  // would have won. An equal level passes, which lets a later section or a repeated argument
  // replace an earlier one.
  if (level < levels[idx]) return 0;
  // The level rises even when the value stays the same: a file repeating the default still blocks
  // a later CONF_DEFAULT, yet no change is recorded.
  levels[idx] = level;
  if (values[idx] != v) {
    values[idx] = std::move(v);
    changed.emplace(opt->name);
  }
  return 0;
}

int md_config_t::set_val_default(std::string_view name, std::string_view text) {
  return set_val_at(name, text, CONF_DEFAULT);
}

bool md_config_t::get_val_as_text(std::string_view name, std::string* out) const {
  const vorn::Option* opt = vorn::find_option(name);
  if (!opt && name.starts_with("debug_")) {
    int sub = debug_subsys(name);
    if (sub < 0) return false;
    *out = std::to_string(subsys.get_gather_level(static_cast<unsigned>(sub)));
    return true;
  }
  if (!opt) return false;
  *out = to_text(values[static_cast<size_t>(opt - vorn::get_option_table().data())]);
  return true;
}

std::set<std::string> md_config_t::take_changes() {
  std::set<std::string> out;
  out.swap(changed);
  return out;
}

int md_config_t::parse_config_files(const char* conf_files, std::ostream* warnings, int flags) {
  parse_error.clear();
  std::string list;
  if (conf_files) {
    list = conf_files;
  } else {
    // Set before the flag test, so the cluster has a name even when no file is looked for, and
    // before $cluster in the default list is expanded.
    if (cluster.empty()) cluster = "vorn";
    if (flags & CINIT_FLAG_NO_DEFAULT_CONFIG_FILE) return -ENOENT;
    list = kDefaultConfFiles;
  }

  std::list<std::string> paths;
  get_str_list(list, paths, " \t\n,;");
  for (std::string& path : paths) {
    early_expand_meta(path, warnings);

    ConfFile cf;
    std::string err;
    int r = cf.parse_file(path, &err);
    // Only a missing file moves the search on. One that exists but cannot be read or parsed ends
    // it.
    if (r == -ENOENT || r == -ENOTDIR) continue;
    if (r < 0) {
      parse_error = err;
      if (r == -EDOM && warnings) *warnings << err << std::endl;
      return r;
    }

    // Only an explicit list can get here with an empty cluster. A path without a slash is taken
    // whole, since npos + 1 is 0; "east.conf.bak" gives "east" and ".conf" alone gives "vorn".
    if (cluster.empty()) {
      // "$cluster.conf" names the cluster.
      auto base = path.substr(path.rfind('/') + 1);
      auto dot = base.find(".conf");
      cluster = dot == std::string::npos || dot == 0 ? "vorn" : base.substr(0, dot);
    }
    // For client.admin the sections are global, client, client.admin. All are set at CONF_FILE,
    // and equal levels replace, so this order makes the most specific one win.
    for (const std::string& section :
         {std::string("global"), std::string(name.type_str()), name.to_str()}) {
      const ConfFile::section_t* s = cf.find_section(section);
      if (!s) continue;
      for (const auto& [key, value] : *s) {
        std::string why;
        if (set_val_at(key, value, CONF_FILE, &why) == -EINVAL) {
          deferred_errors.push_back(path + ": parse error setting '" + key + "' to '" + value +
                                    "': " + why);
        }
      }
    }
    return 0;
  }
  if (cluster.empty()) cluster = "vorn";
  return -ENOENT;
}

void md_config_t::parse_env(uint32_t /*module_type*/, const char* args_var) {
  if (!args_var) args_var = "VORN_ARGS";
  if (env_to_vec_added(args_var)) return;
  const char* text = std::getenv(args_var);
  if (!text) return;
  std::list<std::string> words;
  get_str_list(text, words, " \t\n");
  std::vector<const char*> args;
  // args holds pointers into words, so words must stay alive and unchanged until parse_argv
  // returns. Words left in args are dropped with the vector.
  for (const auto& w : words) args.push_back(w.c_str());
  parse_argv(args, CONF_ENV);
}

// Once a value has been found, its words are erased from args and i is left at the word after
// them, even if the value turns out bad. When false is returned, args and i are unchanged and the
// caller steps on.
bool md_config_t::parse_option(std::vector<const char*>& args,
                               std::vector<const char*>::iterator& i, int level) {
  std::string_view word(*i);
  if (word.size() < 3 || !word.starts_with("--")) return false;
  std::string_view rest = word.substr(2);
  auto eq = rest.find('=');
  std::string name(rest.substr(0, eq));
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  const vorn::Option* opt = vorn::find_option(name);
  if (!opt && debug_subsys(name) < 0) return false;

  std::string value;
  if (eq != std::string_view::npos) {
    value = rest.substr(eq + 1);
    i = args.erase(i);
  } else if (opt && opt->type == vorn::Option::type_t::BOOL) {
    // A boolean alone means true; a following boolean word is its value.
    if (i + 1 != args.end() && is_bool_text(*(i + 1))) {
      value = *(i + 1);
      i = args.erase(i, i + 2);
    } else {
      value = "true";
      i = args.erase(i);
    }
  } else if (i + 1 != args.end()) {
    value = *(i + 1);
    i = args.erase(i, i + 2);
  } else {
    deferred_errors.push_back("Option " + std::string(word) + " requires an argument.");
    return false;
  }

  std::string why;
  if (set_val_at(name, value, level, &why) < 0) {
    deferred_errors.push_back("parse error setting '" + name + "' to '" + value + "': " + why);
  }
  return true;
}

void md_config_t::parse_argv(std::vector<const char*>& args, int level) {
  std::string val;
  // No increment in the loop head: erasing already moves i to the next word, so only a word that
  // stays is stepped over.
  for (auto i = args.begin(); i != args.end();) {
    if (std::strcmp(*i, "--") == 0) break;
    if (vorn_argparse_witharg(args, i, &val, "--show_config_value")) {
      show_config_value = val;
    } else if (!parse_option(args, i, level)) {
      ++i;
    }
  }
}

void md_config_t::do_argv_commands() const {
  if (show_config_value.empty()) return;
  std::string val;
  if (!get_val_as_text(show_config_value, &val)) {
    std::cerr << "failed to get config option '" << show_config_value << "': option not found"
              << std::endl;
    _exit(1);
  }
  // _exit runs no destructors and flushes no C++ streams, so std::endl has to write the value out
  // first.
  std::cout << val << std::endl;
  _exit(0);
}

void md_config_t::complain_about_parse_error(VornContext* cct) {
  for (const auto& e : deferred_errors) lderr(cct) << e << dendl;
  deferred_errors.clear();
}

// Builds the result in out and assigns it to val only on success. With cluster "east",
// "$cluster.conf" becomes "east.conf", as the dot ends the name. An option's value is itself
// expanded, one level deeper; the other variables are inserted as they are.
bool md_config_t::expand(std::string& val, int depth, std::ostream* oss) const {
  std::string out;
  size_t pos = 0;
  while (pos < val.size()) {
    size_t dollar = val.find('$', pos);
    if (dollar == std::string::npos) {
      out.append(val, pos, std::string::npos);
      break;
    }
    out.append(val, pos, dollar - pos);
    size_t start = dollar + 1, end;
    bool braces = start < val.size() && val[start] == '{';
    if (braces) {
      ++start;
      end = val.find('}', start);
      if (end == std::string::npos) {
        out.append(val, dollar, std::string::npos);
        break;
      }
    } else {
      end = start;
      while (end < val.size() && (isalnum(static_cast<unsigned char>(val[end])) || val[end] == '_'))
        ++end;
    }
    std::string var = val.substr(start, end - start);
    size_t next = braces ? end + 1 : end;

    std::string sub;
    bool known = true;
    if (var == "cluster") {
      sub = cluster;
    } else if (var == "type") {
      sub = name.type_str();
    } else if (var == "id") {
      sub = name.id;
    } else if (var == "name") {
      sub = name.to_str();
    } else if (var == "host") {
      sub = short_hostname();
    } else if (var == "pid") {
      sub = std::to_string(getpid());
    } else if (var == "home" && std::getenv("HOME")) {
      sub = std::getenv("HOME");
    } else if (!var.empty() && vorn::find_option(var)) {
      get_val_as_text(var, &sub);
      // An option that refers to itself would recurse forever. References may nest 16 deep; the
      // next one fails, and the false passes up through every level.
      if (depth >= kMaxExpandDepth) {
        if (oss) *oss << "variable expansion loop at " << var << "=" << sub << std::endl;
        return false;
      }
      if (!expand(sub, depth + 1, oss)) return false;
    } else {
      known = false;
    }
    if (known) {
      out += sub;
    } else {
      // Covers a lone dollar sign too: for "$/" the name is empty and just "$" is copied.
      out.append(val, dollar, next - dollar);
    }
    pos = next;
  }
  val = std::move(out);
  return true;
}

void md_config_t::early_expand_meta(std::string& val, std::ostream* oss) const {
  std::string copy = val;
  if (expand(copy, 0, oss)) val = std::move(copy);
}

bool md_config_t::finalize_reexpand_meta() { return false; }
