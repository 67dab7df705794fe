// Linked into the sanitizer build only. LeakSanitizer's settings, compiled
// in rather than read from a file, so that a run needs nothing from the
// source tree: the tests' unprivileged runs cannot reach a checkout under
// a private folder, and a path with spaces cannot be written in
// LSAN_OPTIONS at all.

// The names are the sanitizer runtime's own hooks, reserved as they are.
// The swath library does not free some of its own metadata buffers.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" const char *__lsan_default_suppressions() { return "leak:libhe5_hdfeos.so\n"; }

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" const char *__lsan_default_options() { return "print_suppressions=0"; }
