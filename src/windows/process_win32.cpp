// The entry point: the frame of the process around the run.
#include "main.h"
#include "windows/interruption.h"
#include "windows/process.h"
#include "windows/windows_services.h"

int wmain()
{
    tovel::prepare_main_thread();
    int status = 0;
    {
        tovel::WindowsServices services(tovel::win32_system());
        status = tovel::main(services);
    }
    // Interrupted, it ends as a console program ends on Ctrl+C.
    tovel::finish_process(tovel::process_interruption().exit_status(status));
}
