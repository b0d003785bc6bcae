/*
 * Edits a vector of argument words in place. The matchers look at the word under the iterator,
 * which must not be the end; a match erases words and moves the iterator on, and without one the
 * caller has to advance it itself. Environment words are merged around the command line's, on
 * either side of a "--". The vector holds bare pointers, so the environment's words are kept in a
 * process-wide deque, guarded by a mutex together with the names of the variables added.
 */
#include "common/argparse.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "common/str_list.h"

namespace {

std::mutex env_lock;
// Words taken from the environment: a deque keeps their addresses stable.
std::deque<std::string> env_words;
std::set<std::string> env_added;

// Equal up to '-' versus '_' after the leading dashes, whose number must be the same.
bool same_option(std::string_view word, std::string_view name) {
  auto dashes = [](std::string_view s) { return s.find_first_not_of('-'); };
  size_t n = dashes(word);
  // The position of the first other character is the number of leading dashes. Zero means a
  // positional word; npos means an empty word or one made of dashes alone, such as "--", which
  // never matches.
  if (n == 0 || n == std::string_view::npos || n != dashes(name)) return false;
  if (word.size() != name.size()) return false;
  for (size_t i = n; i < word.size(); ++i) {
    char a = word[i] == '-' ? '_' : word[i];
    char b = name[i] == '-' ? '_' : name[i];
    if (a != b) return false;
  }
  return true;
}

bool is_double_dash(const char* w) { return std::strcmp(w, "--") == 0; }

}  // namespace

arg_vec_t argv_to_vec(int argc, const char* const* argv) {
  arg_vec_t args;
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  return args;
}

void env_to_vec(arg_vec_t& args, const char* name) {
  if (!name) name = "VORN_ARGS";
  const char* text = std::getenv(name);

  arg_vec_t env_opts, env_pos;
  {
    std::lock_guard l(env_lock);
    // Recorded before the test for an unset variable, so env_to_vec_added() is true for that case
    // too.
    env_added.insert(name);
    if (!text) return;
    std::list<std::string> words;
    get_str_list(text, words, " \t\n");
    bool after_dashdash = false;
    for (std::string& w : words) {
      if (!after_dashdash && w == "--") {
        after_dashdash = true;
        continue;
      }
      // The pointer is taken after the move, because a short string can keep its characters inside
      // the object and the local one dies with this block.
      env_words.push_back(std::move(w));
      (after_dashdash ? env_pos : env_opts).push_back(env_words.back().c_str());
    }
  }

  arg_vec_t opts, pos;
  bool dashdash = false;
  for (const char* a : args) {
    // Only the first "--" is a separator; a later one is kept as a positional word.
    if (!dashdash && is_double_dash(a)) {
      dashdash = true;
      continue;
    }
    (dashdash ? pos : opts).push_back(a);
  }
  // For example, "-v -- x" in the environment and "--id 3 -- y" on the command line give "-v --id
  // 3 -- y x".
  args = std::move(env_opts);
  args.insert(args.end(), opts.begin(), opts.end());
  // A "--" from the command line is put back even with nothing behind it; one from the environment
  // counts only if words follow it.
  if (dashdash || !env_pos.empty()) {
    args.push_back("--");
    args.insert(args.end(), pos.begin(), pos.end());
    args.insert(args.end(), env_pos.begin(), env_pos.end());
  }
}

bool env_to_vec_added(const char* name) {
  std::lock_guard l(env_lock);
  return env_added.count(name) != 0;
}

bool vorn_argparse_need_usage(const arg_vec_t& args) {
  if (args.empty()) return true;
  for (const char* a : args) {
    if (is_double_dash(a)) break;
    if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) return true;
  }
  return false;
}

bool vorn_argparse_double_dash(arg_vec_t& args, arg_vec_t::iterator& i) {
  if (!is_double_dash(*i)) return false;
  i = args.erase(i);
  return true;
}

namespace vorn::argparse_detail {

bool flag(arg_vec_t& args, arg_vec_t::iterator& i, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (!n) break;
    if (same_option(*i, n)) {
      i = args.erase(i);
      return true;
    }
  }
  return false;
}

bool witharg(arg_vec_t& args, arg_vec_t::iterator& i, std::string* ret,
             std::initializer_list<const char*> names) {
  std::string_view word(*i);
  if (word == "--") return false;
  auto eq = word.find('=');
  // Without an '=' the position is npos, and the key is the whole word.
  std::string_view key = word.substr(0, eq);
  for (const char* n : names) {
    if (!n) break;
    if (!same_option(key, n)) continue;
    // Only the first '=' splits the word: "--conf=a=b" yields "a=b", and "--conf=" matches with an
    // empty value.
    if (eq != std::string_view::npos) {
      *ret = std::string(word.substr(eq + 1));
      i = args.erase(i);
      return true;
    }
    if (i + 1 == args.end()) return false;  // no value: leave the word for the caller
    *ret = *(i + 1);
    i = args.erase(i, i + 2);
    return true;
  }
  return false;
}

}  // namespace vorn::argparse_detail

VornInitParameters vorn_argparse_early_args(arg_vec_t& args, uint32_t module_type,
                                            std::string* cluster, std::string* conf_file_list) {
  VornInitParameters iparams(module_type);
  std::string val;
  // The loop header has no increment because a match already leaves the iterator on the next word;
  // advancing again would skip one. Words not matched here stay in the vector for later parsing.
  for (auto i = args.begin(); i != args.end();) {
    if (is_double_dash(*i)) break;
    if (vorn_argparse_witharg(args, i, &val, "--conf", "-c")) {
      *conf_file_list = val;
    } else if (vorn_argparse_witharg(args, i, &val, "--cluster")) {
      *cluster = val;
    } else if (vorn_argparse_witharg(args, i, &val, "--id", "-i")) {
      iparams.name.id = val;
    } else if (vorn_argparse_witharg(args, i, &val, "--name", "-n")) {
      if (!iparams.name.from_str(val)) {
        std::cerr << "error parsing '" << val << "': expected string of the form TYPE.ID, "
                  << "valid types are: " << EntityName::valid_types_as_str() << std::endl;
        std::exit(1);
      }
    } else {
      ++i;
    }
  }
  return iparams;
}
