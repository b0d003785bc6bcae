// Default run-time options of the sanitizers for every test executable of a sanitizer build, so
// that a test run by hand behaves as under ctest: the first report ends the process with a
// failure. Options given in ASAN_OPTIONS, UBSAN_OPTIONS or TSAN_OPTIONS still win.

extern "C" {

// Static initialisers that read another unit's globals before those are built are reported too.
__attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return "detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1";
}

__attribute__((used, visibility("default"))) const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1";
}

__attribute__((used, visibility("default"))) const char* __tsan_default_options() {
  return "halt_on_error=1:second_deadlock_stack=1";
}

}  // extern "C"
