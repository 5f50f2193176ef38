// The least a run of tovel.exe must do: load USER32, open the clipboard and
// close it again. bench/run compares tovel.exe's start-up with this.
#include "windows/win32.h"

int wmain()
{
    if (OpenClipboard(nullptr))
        CloseClipboard();
    return 0;
}
