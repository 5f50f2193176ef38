// ctrl_c_to <process id> <file>: joins that process's console, waits for the
// file to appear (up to 30 s), and presses Ctrl+C there as a key press
// would: every process of the console gets the event. Its own copy is taken
// by a handler that only notes it; the program ends once that copy has come
// (0), or says why it could not send it (1).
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
    FreeConsole();
    if (!AttachConsole(process)) {
        std::printf("cannot join the console of process %lu: error %lu\n", process, GetLastError());
        return 1;
    }
    for (int waited = 0; GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES; ++waited) {
        if (waited >= 30000) {
            std::printf("the file never appeared\n");
            return 1;
        }
        Sleep(1);
    }
    if (!SetConsoleCtrlHandler(note_ctrl_c, TRUE) || !GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        std::printf("cannot send Ctrl+C: error %lu\n", GetLastError());
        return 1;
    }
    if (WaitForSingleObject(delivered, 10000) != WAIT_OBJECT_0) {
        std::printf("the console did not deliver the Ctrl+C within 10 s\n");
        return 1;
    }
    return 0;
}
