// Command-line helpers of the support library: argument vectors, the help test, "--", options
// with values, and the early arguments that decide the context before it exists.
// Matching rules shared by every helper here:
//  - dashes and underscores after the leading dashes are the same ("--log-file" matches
//    "--log_file");
//  - an option never matches "--", and nothing here looks past it (callers stop there);
//  - a match removes the option (and its value) from the vector and leaves the iterator on
//    the word that followed them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/common_init.h"

using arg_vec_t = std::vector<const char*>;

// argv[1] .. argv[argc-1]; the pointers are argv's own.
arg_vec_t argv_to_vec(int argc, const char* const* argv);

// Adds the blank-separated words of environment variable `name` (VORN_ARGS when null) to
// `args`: its options before the command line's, so that the command line wins, and its words
// after a "--" behind the command line's positional words. The word texts live for the rest of
// the process. Once VORN_ARGS has been added this way, md_config_t::parse_env leaves it alone,
// so that it is applied once.
void env_to_vec(arg_vec_t& args, const char* name = nullptr);
// True once env_to_vec has added variable `name` to an argument vector.
bool env_to_vec_added(const char* name);

// True when help is asked for: the vector is empty, or "-h" or "--help" stands before "--".
bool vorn_argparse_need_usage(const arg_vec_t& args);

// When *i is "--": removes it and returns true.
bool vorn_argparse_double_dash(arg_vec_t& args, arg_vec_t::iterator& i);

namespace vorn::argparse_detail {
bool flag(arg_vec_t& args, arg_vec_t::iterator& i, std::initializer_list<const char*> names);
bool witharg(arg_vec_t& args, arg_vec_t::iterator& i, std::string* ret,
             std::initializer_list<const char*> names);
}  // namespace vorn::argparse_detail

// When *i is one of `names` (a list that may end in nullptr): removes it and returns true.
template <typename... Names>
bool vorn_argparse_flag(arg_vec_t& args, arg_vec_t::iterator& i, Names... names) {
  return vorn::argparse_detail::flag(args, i, {static_cast<const char*>(names)...});
}

// When *i is one of `names` (a list that may end in nullptr) with a value: "NAME=V" or
// "NAME V" (so "--tenant=V", "--tenant V" and "-t V" for the names "--tenant", "-t"). The
// option and its value are removed, *ret is V, and the result is true. The value word is
// taken as it is, even when it starts with '-'.
// An option that is the last word, without a value, is not a match: it stays in the vector
// and the result is false, so the caller sees a stray word instead of a silent empty value.
template <typename... Names>
bool vorn_argparse_witharg(arg_vec_t& args, arg_vec_t::iterator& i, std::string* ret,
                           Names... names) {
  return vorn::argparse_detail::witharg(args, i, ret, {static_cast<const char*>(names)...});
}

// Takes the options that must be known before the context exists, up to "--":
// "--conf"/"-c" (the configuration file list, into *conf_file_list), "--cluster" (into
// *cluster), "--id"/"-i" (the id of the process's name) and "--name"/"-n" ("TYPE.ID").
// A "--name" that is not TYPE.ID with a known TYPE ends the process with status 1.
VornInitParameters vorn_argparse_early_args(arg_vec_t& args, uint32_t module_type,
                                            std::string* cluster, std::string* conf_file_list);
