// The entry point: the frame of the process around the run.
#include <span>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "linux/console.h"
#include "linux/linux_services.h"
#include "linux/process.h"
#include "main.h"

int main(int argc, char** argv)
{
    tovel::prepare_process();
    // argc is 0 when the program was started with no name at all.
    std::span<char*> given(argv, argc > 0 ? static_cast<std::size_t>(argc) : 0);
    std::vector<std::string_view> arguments;
    if (!given.empty())
        arguments.assign(given.begin() + 1, given.end());
    if (auto answer = tovel::answer_command_line(arguments, tovel::platform_command_line(), TOVEL_VERSION)) {
        tovel::write_out(answer->out);
        tovel::write_err(answer->err);
        tovel::finish_process(answer->status);
    }

    int status = 0;
    {
        tovel::LinuxServices services;
        status = tovel::main(services);
    }
    tovel::finish_process(status);
}
