// The process frame around the run. Minimal first form.
#include "main.h"
#include "windows/console.h"
#include "windows/windows_services.h"
#include "windows/win32.h"

int wmain()
{
    tovel::WindowsServices services;
    int status = tovel::main(services);
    (void)tovel::flush_out();
    ExitProcess(static_cast<UINT>(status));
}
