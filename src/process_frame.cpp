// What every program of the project carries, on every platform: the
// answers to running out of memory, to the standard library's error checks
// and to an uncaught exception, each through fatal_stop. Linked as an
// object so that its operator new and the rest replace the runtime's. The
// Linux program exports each of them by name (src/linux/process_frame.exports):
// one added here is added there too.
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <new>
#include <string_view>

#include "output.h"

namespace {

[[noreturn]] void out_of_memory(std::size_t size)
{
    char text[64];
    std::size_t length = tovel::allocation_failure_text(size, text);
    tovel::fatal_stop({text, length});
}

void* allocate(std::size_t size)
{
    // malloc(0) may give null; a request for nothing still gets an address.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    out_of_memory(size);
}

}  // namespace

// Every allocation that fails ends the program with the size asked for;
// none throws.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

// The standard library reports a misuse (a size past max_size(), an index
// out of range, ...) by calling these. Nothing in the program catches what
// they would throw, so they stop it here with the library's text. Defining
// every one of them keeps the runtime's versions, which pull in its string
// and exception classes (about 50 KB), out of the executable.
namespace {

[[noreturn]] void library_error(const char* what)
{
    constexpr std::string_view before = "fatal runtime error: ";
    char text[256];
    std::size_t length = before.size();
    std::memcpy(text, before.data(), length);
    for (; *what != '\0' && length < sizeof text - 1; ++what)
        text[length++] = *what;
    text[length++] = '\n';
    tovel::fatal_stop({text, length});
}

}  // namespace

namespace std {
void __throw_bad_exception() { library_error("bad exception"); }
void __throw_bad_alloc() { library_error("memory allocation failed"); }
void __throw_bad_array_new_length() { library_error("memory allocation failed: bad array length"); }
void __throw_bad_cast() { library_error("bad cast"); }
void __throw_bad_typeid() { library_error("bad typeid"); }
void __throw_logic_error(const char* what) { library_error(what); }
void __throw_domain_error(const char* what) { library_error(what); }
void __throw_invalid_argument(const char* what) { library_error(what); }
void __throw_length_error(const char* what) { library_error(what); }
void __throw_out_of_range(const char* what) { library_error(what); }
void __throw_out_of_range_fmt(const char*, ...) { library_error("index out of range"); }
void __throw_runtime_error(const char* what) { library_error(what); }
void __throw_range_error(const char* what) { library_error(what); }
void __throw_overflow_error(const char* what) { library_error(what); }
void __throw_underflow_error(const char* what) { library_error(what); }
}  // namespace std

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
