// What every Windows program of the project carries: the main thread's
// set-up and end. Linked as an object with process_frame.cpp.
#include "windows/console.h"
#include "windows/process.h"
#include "windows/win32.h"

namespace tovel {
namespace {

constexpr ULONG STACK_GUARANTEE = 0x5000;

LONG CALLBACK on_exception(EXCEPTION_POINTERS* info)
{
    if (info->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW)
        write_err_best_effort("\nthread 'main' has overflowed its stack\n");
    // Left to the other handlers; unhandled, it ends the process.
    return EXCEPTION_CONTINUE_SEARCH;
}

HRESULT WINAPI set_thread_description_missing(HANDLE, PCWSTR)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return HRESULT_FROM_WIN32(ERROR_CALL_NOT_IMPLEMENTED);
}

}  // namespace

ThreadDescriptionSetter find_set_thread_description(const char* module_name)
{
    // SetThreadDescription exists only from Windows 10 1607 on.
    if (HMODULE module = GetModuleHandleA(module_name))
        if (FARPROC found = GetProcAddress(module, "SetThreadDescription"))
            return reinterpret_cast<ThreadDescriptionSetter>(reinterpret_cast<void*>(found));
    return &set_thread_description_missing;
}

void prepare_main_thread()
{
    AddVectoredExceptionHandler(0, &on_exception);
    ULONG guarantee = STACK_GUARANTEE;
    SetThreadStackGuarantee(&guarantee);
    static const ThreadDescriptionSetter set_thread_description = find_set_thread_description("kernel32");
    (void)set_thread_description(GetCurrentThread(), L"main");
}

void finish_process(int status)
{
    finish_output();
    ExitProcess(static_cast<UINT>(status));
}

}  // namespace tovel
