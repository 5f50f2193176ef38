// The frame of the process around the run. Windows only.
#pragma once

namespace tovel {

// Prepares the calling (main) thread: a message on standard error when its
// stack overflows, stack kept in reserve for that message, the name "main".
void prepare_main_thread();

// Writes out standard output's buffer (a failure is ignored) and ends the
// process with the status.
[[noreturn]] void finish_process(int status);

// SetThreadDescription(thread, name) as an HRESULT.
using ThreadDescriptionSetter = long (*)(void* thread, const wchar_t* name);

// SetThreadDescription as the named module exports it, or, where it does
// not, a stand-in that fails with ERROR_CALL_NOT_IMPLEMENTED.
ThreadDescriptionSetter find_set_thread_description(const char* module_name);

}  // namespace tovel
