// The fatal-signal and exit handlers: whatever ends the run, a signal
// from outside, a crash inside a library or a library's own exit(), the
// staged file goes first, and a crash or an exit inside a storage call
// gets its one line, naming the step.
#pragma once

namespace tavro {

// Installs the handlers and the hold on the storage library's reports.
// Call first in main; a hold that cannot be set up is a failure, not a
// silent pass-through.
void install_run_guard();

}  // namespace tavro
