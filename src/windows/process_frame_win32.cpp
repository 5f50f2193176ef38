// What every Windows program of the project carries: the main thread's
// set-up and end, and the answers to running out of memory and to an
// uncaught exception. Linked as an object so that its operator new
// replaces the runtime's.
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <new>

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

[[noreturn]] void out_of_memory(std::size_t size)
{
    char text[64];
    std::size_t length = allocation_failure_text(size, text);
    fatal_stop({text, length});
}

void* allocate(std::size_t size)
{
    // malloc(0) may give null; a request for nothing still gets an address.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    out_of_memory(size);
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

// Every allocation that fails ends the program with the size asked for;
// none throws.
void* operator new(std::size_t size) { return tovel::allocate(size); }
void* operator new[](std::size_t size) { return tovel::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

// Called for an exception that nothing catches. The runtime's own handler
// would print the demangled type name, at the cost of a demangler in the
// executable.
void __gnu_cxx::__verbose_terminate_handler()
{
    const char* text = "fatal runtime error: terminated\n";
    if (abi::__cxa_current_exception_type() != nullptr) {
        try {
            throw;
        } catch (const std::bad_alloc&) {
            text = "fatal runtime error: memory allocation failed\n";
        } catch (...) {
            text = "fatal runtime error: unhandled exception\n";
        }
    }
    tovel::fatal_stop(text);
}
