#include "breakpad/exception_handler.h"

namespace google_breakpad {

ExceptionHandler::ExceptionHandler(const MinidumpDescriptor& descriptor, FilterCallback,
                                   MinidumpCallback, void*, bool, int)
    : descriptor_(descriptor) {}

ExceptionHandler::~ExceptionHandler() = default;

}  // namespace google_breakpad
