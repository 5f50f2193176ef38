// The entry point: the frame of the process around the run.
#include "linux/linux_services.h"
#include "linux/process.h"
#include "main.h"

int main()
{
    tovel::prepare_process();
    int status = 0;
    {
        tovel::LinuxServices services;
        status = tovel::main(services);
    }
    tovel::finish_process(status);
}
