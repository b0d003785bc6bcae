#include "common/config.h"

#include <cerrno>
#include <charconv>
#include <stdexcept>

namespace {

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

template <typename N>
bool parse_number(std::string_view text, N* out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && p == text.data() + text.size() && !text.empty();
}

}  // namespace

md_config_t::md_config_t() {
  auto table = vorn::get_option_table();
  values.resize(table.size());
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
        if (err) *err = "'" + std::string(text) + "' is not a boolean";
        return -EINVAL;
      }
      return 0;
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
  if (err) *err = "'" + std::string(text) + "' is not a number";
  return -EINVAL;
}

int md_config_t::set_val(std::string_view name, std::string_view text, std::string* err) {
  if (name.starts_with("debug_")) {
    int sub = subsys.find(name.substr(6));
    if (sub < 0) return -ENOENT;
    // "N" or "log/gather": the gather level decides what is built.
    auto slash = text.find('/');
    std::string_view level = slash == std::string_view::npos ? text : text.substr(slash + 1);
    unsigned v;
    if (!parse_number(level, &v) || v > 255) {
      if (err) *err = "'" + std::string(text) + "' is not a log level";
      return -EINVAL;
    }
    subsys.set_gather_level(static_cast<unsigned>(sub), static_cast<uint8_t>(v));
    changed.emplace(name);
    return 0;
  }
  const vorn::Option* opt = vorn::find_option(name);
  if (!opt) return -ENOENT;
  value_t v;
  int r = parse_value(*opt, text, &v, err);
  if (r < 0) return r;
  values[static_cast<size_t>(opt - vorn::get_option_table().data())] = std::move(v);
  changed.emplace(name);
  return 0;
}

int md_config_t::set_val_default(std::string_view name, std::string_view text) {
  return set_val(name, text);
}

bool md_config_t::get_val_as_text(std::string_view name, std::string* out) const {
  if (name.starts_with("debug_")) {
    int sub = subsys.find(name.substr(6));
    if (sub < 0) return false;
    *out = std::to_string(subsys.get_gather_level(static_cast<unsigned>(sub)));
    return true;
  }
  const vorn::Option* opt = vorn::find_option(name);
  if (!opt) return false;
  *out = to_text(values[static_cast<size_t>(opt - vorn::get_option_table().data())]);
  return true;
}

std::set<std::string> md_config_t::take_changes() {
  std::set<std::string> out;
  out.swap(changed);
  return out;
}
