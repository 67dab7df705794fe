// What a run leaves, whatever ends it: the output is staged beside its final
// name and renamed into place only when complete; every signal that would end
// the process, a crash inside a library and a library's own exit() first
// remove the staged file; and the storage library's reports reach standard
// error only for the calls that fail. Three parts, each owning one thing:
// the checked storage call, the fatal-signal and exit handlers, and the
// staged file.
#pragma once

#include "fatal_signals.hpp"
#include "staged_file.hpp"
#include "storage_call.hpp"
