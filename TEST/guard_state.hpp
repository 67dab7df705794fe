// State that the run guard's three parts share: the checked storage call
// (storage_call.cpp), the fatal-signal and exit handlers
// (fatal_signals.cpp) and the staged file (staged_file.cpp). It is global
// because the handlers read it, and a handler can be handed nothing else;
// each item is fixed in size, or a sig_atomic_t, so that a handler may
// read it whenever it lands. Internal to the guard.
#pragma once

#include <csignal>
#include <cstddef>

namespace tavro::guard {

// The staged file's name, whether it must be removed if the run ends now,
// and the error that kept it from being removed, for the final line.
extern char g_staged_path[64];
extern volatile std::sig_atomic_t g_staged_armed;
extern volatile std::sig_atomic_t g_cleanup_errno;

// The storage call under way, if any, named as the final line names it.
extern volatile std::sig_atomic_t g_in_call;
extern const char *volatile g_call_verb;
extern const char *volatile g_call_name;

// Async-signal-safe, for the handlers too: output to the real standard
// error, the end of the hold on the library's reports (passing on what
// was held, or not), and the removal of the staged file.
void put(const char *text, std::size_t length) noexcept;
void put(const char *text) noexcept;
void end_capture(bool show) noexcept;
void remove_staged() noexcept;

// A descriptor moved above the numbers a library may take over.
int move_high(int fd) noexcept;

// Sets up the hold on the library's reports (storage_call.cpp).
void open_report_pipe();

// Registers the exit handler once more, so that it runs ahead of the
// storage library's own exit-time teardown (fatal_signals.cpp).
void register_exit_handler_ahead() noexcept;

}  // namespace tavro::guard
