/*
 * Turns buffer error codes into text and exceptions. The numeric code picks a fixed message,
 * describe() adds the category name and the value, and the exception constructors store that text,
 * behind the caller's message if there is one, for what().
 */
#include "buffer/error.h"

namespace vorn::buffer {
namespace {

const char* category_message(int code) noexcept {
  switch (static_cast<errc>(code)) {
    case errc::end_of_buffer:
      return "End of buffer";
    case errc::malformed_input:
      return "Malformed input";
  }
  // A category can be asked about any int, so values outside the enum end up here.
  return "Unknown buffer error";
}

class buffer_error_category final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "buffer"; }
  std::string message(int code) const override { return category_message(code); }
};

std::string compose(errc code, std::string_view message) {
  std::string text;
  if (!message.empty()) {
    text.append(message);
    text.append(": ");
  }
  text.append(describe(code));
  return text;
}

}  // namespace

const boost::system::error_category& buffer_category() noexcept {
  // Error codes keep a pointer to their category, so it has to be one long-lived object; it is
  // built on first use.
  static const buffer_error_category category;
  return category;
}

std::string describe(errc code) {
  const int value = static_cast<int>(code);
  return std::string(category_message(value)) + " [" + buffer_category().name() + ":" +
         std::to_string(value) + "]";
}

// The base class gets the bare message, while what_ gets the composed text: "bad tag" with
// malformed_input gives "bad tag: Malformed input [buffer:3]".
error::error(errc code, std::string_view message)
    : boost::system::system_error(
          boost::system::error_code(static_cast<int>(code), buffer_category()),
          std::string(message)),
      what_(compose(code, message)) {}

error::~error() = default;

end_of_buffer::end_of_buffer() : error(errc::end_of_buffer, {}) {}
end_of_buffer::~end_of_buffer() = default;

malformed_input::malformed_input() : error(errc::malformed_input, {}) {}
malformed_input::malformed_input(std::string_view message)
    : error(errc::malformed_input, message) {}
malformed_input::~malformed_input() = default;

}  // namespace vorn::buffer
