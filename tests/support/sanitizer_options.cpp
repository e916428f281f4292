// Console records live for the whole process by design, so tests that make
// many of them do not free them: leak reports would only be noise.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
