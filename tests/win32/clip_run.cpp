// clip_run [--utf8-console] <program> <file>...
// Puts the files on the clipboard as a drop list, then runs the program in
// this console and waits for it: the clipboard stays while this process
// lives. Exits with the program's status.
#include <cstdio>
#include <string>
#include <vector>

#include "clipboard_setter.h"
#include "windows/win32.h"

int wmain(int argc, wchar_t** argv)
{
    int at = 1;
    bool utf8_console = false;
    if (at < argc && std::wstring(argv[at]) == L"--utf8-console") {
        utf8_console = true;
        ++at;
    }
    if (at >= argc) {
        std::fprintf(stderr, "usage: clip_run [--utf8-console] <program> <file>...\n");
        return 2;
    }
    std::wstring program = argv[at++];
    std::vector<std::wstring> files(argv + at, argv + argc);
    // Its window owns the list: it lives until the program has ended.
    tovel::testing::ClipboardSetter clipboard;
    if (DWORD error = clipboard.set_files(files)) {
        std::fprintf(stderr, "clip_run: could not set the clipboard: error %lu\n", error);
        return 3;
    }
    if (utf8_console && !SetConsoleOutputCP(CP_UTF8)) {
        std::fprintf(stderr, "clip_run: could not set the console's code page\n");
        return 3;
    }

    std::wstring command_line = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::fprintf(stderr, "clip_run: could not start the program: error %lu\n", GetLastError());
        return 3;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
