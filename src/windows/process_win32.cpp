// The entry point: the frame of the process around the run.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "main.h"
#include "utf8.h"
#include "windows/console.h"
#include "windows/interruption.h"
#include "windows/process.h"
#include "windows/windows_services.h"

int wmain(int argc, wchar_t** argv)
{
    tovel::prepare_main_thread();
    // The arguments as the runtime split the command line (at most 32767
    // units), in UTF-8; a lone surrogate becomes U+FFFD, which only a
    // refusal shows.
    std::span<wchar_t*> given(argv, argc > 0 ? static_cast<std::size_t>(argc) : 0);
    std::vector<std::string> texts;
    for (std::size_t i = 1; i < given.size(); ++i)
        texts.push_back(*tovel::utf16_to_utf8(reinterpret_cast<const char16_t*>(given[i]),
                                              tovel::LoneSurrogate::replace));
    std::vector<std::string_view> arguments(texts.begin(), texts.end());
    if (auto answer = tovel::answer_command_line(arguments, tovel::platform_command_line(), TOVEL_VERSION)) {
        tovel::write_out(answer->out);
        tovel::write_err(answer->err);
        tovel::finish_process(answer->status);
    }

    int status = 0;
    {
        tovel::WindowsServices services(tovel::win32_system());
        status = tovel::main(services);
    }
    // Interrupted, it ends as a console program ends on Ctrl+C.
    tovel::finish_process(tovel::process_interruption().exit_status(status));
}
