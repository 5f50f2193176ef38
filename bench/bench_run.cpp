// bench_run [--files LIST] [--in DIR] [--time FILE] -- PROGRAM [ARGUMENT...]
//
// Puts the files named in LIST (UTF-8, one Windows path a line) on the
// clipboard as a drop list, or empties the clipboard without LIST, starts PROGRAM in DIR with this process's
// standard streams, waits for it and writes to FILE how long it ran, in
// microseconds from CreateProcessW to its end. The clipboard lives only
// while the desktop has a client: this process is one until PROGRAM ends.
// Exits with PROGRAM's status, or 120 and a message when it cannot run it.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard_setter.h"
#include "windows/win32.h"

namespace {

// The result is returned straight from wmain, so 120 becomes the exit status. Usage errors pass 0,
// since no system call failed.
int fail(const char* what, DWORD error)
{
    std::fprintf(stderr, "bench_run: %s (error %lu)\n", what, error);
    return 120;
}

// Appends to bytes, so after a failed read it may already hold the start of the file; the result
// must be tested first.
bool read_file(const std::wstring& path, std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    char chunk[65536];
    DWORD got = 0;
    bool ok = true;
    // ReadFile reports the end of a file as success with zero bytes, so ok is still true when the
    // loop ends there and false only when a read failed.
    while ((ok = ReadFile(file, chunk, sizeof chunk, &got, nullptr)) && got > 0)
        bytes.append(chunk, got);
    CloseHandle(file);
    return ok;
}

std::wstring widen(std::string_view utf8)
{
    // MultiByteToWideChar treats a length of zero as an error, so empty text never reaches it.
    if (utf8.empty())
        return {};
    // This call only measures. The length is passed explicitly, so no terminator is counted and n
    // is exactly the size of the result.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

// Takes LF and CRLF ends alike and drops empty lines: "a\r\n\r\nb" gives "a" and "b".
std::vector<std::wstring> lines_of(const std::string& text)
{
    std::vector<std::wstring> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // A last line without a line feed ends with the text; at then becomes size + 1, which ends
        // the loop.
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty())
            lines.push_back(widen(line));
        at = end + 1;
    }
    return lines;
}

// One argument as CommandLineToArgvW reads it back.
void append_argument(std::wstring& line, const std::wstring& argument)
{
    if (!line.empty())
        line += L' ';
    // An empty argument must be quoted too, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character is known, because they are special
        // only before a quote. There they are doubled and one more escapes the quote, so one
        // backslash and a quote become three backslashes and a quote; before other characters they
        // stay as they were.
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    // Doubled because the closing quote follows: an argument ending in one backslash gets two, and
    // the quote still closes it.
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

// A child receives only handles marked inheritable, even when CreateProcessW is told to inherit. A
// process may lack a stream, hence the test.
void inherit(DWORD which)
{
    HANDLE h = GetStdHandle(which);
    if (h != nullptr && h != INVALID_HANDLE_VALUE)
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    std::wstring list, directory, time_file;
    int at = 1;
    for (; at < argc; ++at) {
        std::wstring_view option = argv[at];
        if (option == L"--")
            break;
        if (at + 1 >= argc)
            return fail("an option without its value", 0);
        // An unknown option also binds to time_file here, but the check below returns before
        // anything is assigned.
        std::wstring& value = option == L"--files" ? list : option == L"--in" ? directory : time_file;
        if (option != L"--files" && option != L"--in" && option != L"--time")
            return fail("unknown option", 0);
        value = argv[++at];
    }
    // at is on "--", or equals argc when "--" was not given; either way no program follows.
    if (at + 1 >= argc)
        return fail("usage: bench_run [--files LIST] [--in DIR] [--time FILE] -- PROGRAM [ARGUMENT...]", 0);

    // Declared outside the branch that fills it, so that it still exists while PROGRAM runs.
    tovel::testing::ClipboardSetter clipboard;
    if (!list.empty()) {
        std::string text;
        if (!read_file(list, text))
            return fail("cannot read the list file", GetLastError());
        if (DWORD error = clipboard.set_files(lines_of(text)))
            return fail("cannot set the clipboard", error);
    } else if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        CloseClipboard();
    }

    // PROGRAM goes in first: with a null application name, CreateProcessW takes the program from
    // the start of this line.
    std::wstring command_line;
    for (int i = at + 1; i < argc; ++i)
        append_argument(command_line, argv[i]);

    inherit(STD_INPUT_HANDLE);
    inherit(STD_OUTPUT_HANDLE);
    inherit(STD_ERROR_HANDLE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};

    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    // Taken after the clipboard and the command line are ready, so that their cost stays out of
    // the figure.
    QueryPerformanceCounter(&start);
    // CreateProcessW may write to the command line, so it gets the string's own mutable buffer. A
    // null directory means this process's current one.
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        directory.empty() ? nullptr : directory.c_str(), &startup, &process))
        return fail("cannot start the program", GetLastError());
    WaitForSingleObject(process.hProcess, INFINITE);
    QueryPerformanceCounter(&end);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    if (!time_file.empty()) {
        // Multiplying first keeps fractions of a second: at 10000000 ticks a second, 25000 ticks
        // give 2500 microseconds, where dividing first would give 0.
        long long micros = (end.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart;
        std::string text = std::to_string(micros) + "\n";
        // DIR applies only to the child, so a relative FILE is still resolved against this
        // process's own directory.
        HANDLE file = CreateFileW(time_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        if (file == INVALID_HANDLE_VALUE || !WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
            return fail("cannot write the time file", GetLastError());
        CloseHandle(file);
    }
    return static_cast<int>(status);
}
