// md_config_t: the values of the options in the option table, plus the log's gather levels,
// and the readers that fill them: configuration files, the VORN_ARGS variable and the
// command line. Not locked itself: every access goes through vorn::common::ConfigProxy,
// which holds the lock.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/entity_name.h"
#include "common/options.h"
#include "log/subsystem_map.h"

class VornContext;

// Where a value came from. A value is replaced only by one from the same or a later level,
// so a default never overrides a file and a file never overrides the command line.
enum config_level_t {
  CONF_DEFAULT = 0,
  CONF_MON = 1,
  CONF_FILE = 2,
  CONF_ENV = 3,
  CONF_CMDLINE = 4,
  CONF_OVERRIDE = 5,
};

class md_config_t {
 public:
  using value_t = std::variant<std::string, bool, int64_t, uint64_t, double>;

  md_config_t();

  // Sets an option from its text form at the override level; "debug_<subsystem>" options set
  // gather levels ("N" or "log/gather"). Returns 0, -ENOENT for an unknown option or -EINVAL
  // (with *err set) for a bad value.
  int set_val(std::string_view name, std::string_view text, std::string* err = nullptr);
  // As set_val at `level`; a value set from a later level stays (and 0 is returned).
  int set_val_at(std::string_view name, std::string_view text, int level,
                 std::string* err = nullptr);
  // Sets the value an option has until something else sets it.
  int set_val_default(std::string_view name, std::string_view text);

  // The option's value; T must be the option's own type (bool, int64_t, uint64_t, double or
  // std::string). An unknown name or another type is a programming error and throws.
  template <typename T>
  const T& get_val(std::string_view name) const {
    return std::get<T>(values.at(index_of(name)));
  }
  const value_t& get_val_generic(std::string_view name) const { return values.at(index_of(name)); }
  // The option's value as text; false when there is no such option.
  bool get_val_as_text(std::string_view name, std::string* out) const;

  // The options changed since the last call, which forgets them.
  std::set<std::string> take_changes();

  // Reads the first configuration file of the list that exists (blank, comma or semicolon
  // separated; metavariables expanded). Without a list the default search list
  // "/etc/vorn/$cluster.conf, $home/.vorn/$cluster.conf, $cluster.conf" is used, unless
  // `flags` has CINIT_FLAG_NO_DEFAULT_CONFIG_FILE. Sections "global", then the module type
  // ("client") and the full name ("client.admin") apply, the later winning. Unknown keys are
  // left alone (a file may serve other programs); a bad value is kept as a parse error for
  // complain_about_parse_error.
  // Returns 0; -ENOENT when no file was read; -EDOM when the file does not parse (the reason
  // goes to `warnings` and get_parse_error()); another negative errno value when a file exists
  // but cannot be read (reason in get_parse_error()). An empty cluster name is taken from the
  // file's name ("/etc/vorn/east.conf" gives "east") or else becomes "vorn".
  int parse_config_files(const char* conf_files, std::ostream* warnings, int flags);
  // The reason of the last failure of parse_config_files.
  const std::string& get_parse_error() const { return parse_error; }

  // Parses the words of environment variable `args_var` (VORN_ARGS when null) as options at
  // the environment level. Words it does not know are ignored. Does nothing when env_to_vec
  // already added the variable to the command line (common/argparse.h).
  void parse_env(uint32_t module_type, const char* args_var = nullptr);
  // Takes from `args` the options it knows, up to a "--" (which stays): "--NAME VALUE" and
  // "--NAME=VALUE" for every option of the table and every "debug_<subsystem>", a boolean
  // option alone meaning true, and "--show_config_value NAME". Dashes and underscores are the
  // same in names. Other words stay. A bad value, or a value-taking option that is the last
  // word (it then stays too), is kept as a parse error for complain_about_parse_error.
  void parse_argv(std::vector<const char*>& args, int level = CONF_CMDLINE);
  // Runs what the command line asked for: "--show_config_value NAME" prints the value and
  // ends the process (status 0; 1 for an unknown option).
  void do_argv_commands() const;
  // Logs the parse errors kept since the last call, one error entry each, and forgets them.
  void complain_about_parse_error(VornContext* cct);
  // The parse errors not yet reported.
  const std::vector<std::string>& get_deferred_errors() const { return deferred_errors; }

  // Expands $cluster, $type, $id, $name, $host, $pid, $home and $<option name> (also written
  // ${...}) in `val`. Unknown variables stay as they are; a loop through option values is
  // reported on `oss` and left unexpanded.
  void early_expand_meta(std::string& val, std::ostream* oss) const;
  // Option values are kept as given (only paths handed to early_expand_meta are expanded), so
  // nothing depends on the process id: after a fork there is nothing to redo. Returns false.
  bool finalize_reexpand_meta();

  vorn::logging::SubsystemMap subsys;
  // The cluster this process belongs to; start-up sets it and the configuration file may
  // name it. Changes are gathered for observers only once it is known (not empty).
  std::string cluster = "vorn";
  EntityName name;

 private:
  size_t index_of(std::string_view name) const;
  // The subsystem of a "debug_<subsystem>" name, or -1.
  int debug_subsys(std::string_view name) const;
  static int parse_value(const vorn::Option& opt, std::string_view text, value_t* out,
                         std::string* err);
  bool expand(std::string& val, int depth, std::ostream* oss) const;
  // Handles one "--NAME[=VALUE]" word at *i; false when it is not an option of the table.
  bool parse_option(std::vector<const char*>& args, std::vector<const char*>::iterator& i,
                    int level);

  std::vector<value_t> values;
  std::vector<int> levels;
  std::vector<int> subsys_levels;
  std::set<std::string> changed;
  std::string parse_error;
  std::vector<std::string> deferred_errors;
  std::string show_config_value;
};
