// ctrl_c_to <process id> <file>: waits for the file to appear (up to 30 s),
// joins that process's console and presses Ctrl+C there as a key press
// would: every process of the console gets the event. Its own copy is taken
// by a handler that only notes it. It says how large the file was just
// after the key was sent ("sent at N bytes") and ends once its own copy has
// come (0), or says why it could not send it (1).
#include <cstdio>
#include <cwchar>

#include "windows/win32.h"

namespace {

HANDLE delivered = nullptr;

BOOL WINAPI note_ctrl_c(DWORD event)
{
    if (event != CTRL_C_EVENT)
        return FALSE;
    SetEvent(delivered);
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3)
        return 2;
    DWORD process = std::wcstoul(argv[1], nullptr, 10);
    delivered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (int waited = 0; GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES; ++waited) {
        if (waited >= 30000) {
            std::printf("the file never appeared\n");
            return 1;
        }
        Sleep(1);
    }
    // Joined only now: just after the process started, Wine's console for it
    // was seen to turn another process away (error 6).
    FreeConsole();
    if (!AttachConsole(process)) {
        std::printf("cannot join the console of process %lu: error %lu\n", process, GetLastError());
        return 1;
    }
    if (!SetConsoleCtrlHandler(note_ctrl_c, TRUE) || !GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        std::printf("cannot send Ctrl+C: error %lu\n", GetLastError());
        return 1;
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(argv[2], GetFileExInfoStandard, &data)) {
        std::printf("the file has gone: error %lu\n", GetLastError());
        return 1;
    }
    std::printf("sent at %llu bytes\n",
                (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    if (WaitForSingleObject(delivered, 10000) != WAIT_OBJECT_0) {
        std::printf("the console did not deliver the Ctrl+C within 10 s\n");
        return 1;
    }
    return 0;
}
