// Errors of the byte-buffer layer: one "buffer" error category and the exceptions thrown by
// buffer reads and binary decoders. Shared by every decoder of the system.
#pragma once

#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <string>
#include <string_view>

namespace vorn::buffer {

// Codes of the "buffer" category.
enum class errc : int {
  end_of_buffer = 2,    // a read went past the end of the input
  malformed_input = 3,  // the input is not a valid encoding
};

const boost::system::error_category& buffer_category() noexcept;

// The code's description: the category's message, then the category name and the value,
// for example "End of buffer [buffer:2]". Composed here so the texts do not depend on the
// Boost version.
std::string describe(errc code);

// Base of the buffer errors. what() is the message, ": " and the code's description, or the
// description alone when there is no message. Safe to copy and to throw across threads.
class error : public boost::system::system_error {
 public:
  ~error() override;
  const char* what() const noexcept override { return what_.c_str(); }

 protected:
  error(errc code, std::string_view message);

 private:
  std::string what_;
};

// Thrown by any read past the end of the input.
class end_of_buffer : public error {
 public:
  end_of_buffer();
  ~end_of_buffer() override;
};

// Thrown when the input cannot be decoded; the message names what refused it.
class malformed_input : public error {
 public:
  malformed_input();
  explicit malformed_input(std::string_view message);
  ~malformed_input() override;
};

}  // namespace vorn::buffer
