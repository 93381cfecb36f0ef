// lsan_suppressions.cpp: in the sanitizer build only, leaks outside our code that the leak
// checker must not count. Qt's X11 platform connects to the session's D-Bus, and libdbus keeps
// a buffer of that connection until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
