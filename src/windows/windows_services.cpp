#include "windows/windows_services.h"

#include "windows/clipboard.h"
#include "windows/console.h"
#include "windows/file_system.h"
#include "windows/interruption.h"

namespace tovel {

std::expected<FileList, ClipboardUnavailable> WindowsServices::read_clipboard_files()
{
    return tovel::read_clipboard_files();
}

std::expected<Path, IoError> WindowsServices::current_directory()
{
    return tovel::current_directory();
}

bool WindowsServices::path_exists(PathView path) { return tovel::path_exists(path); }

std::expected<std::uint64_t, IoError> WindowsServices::copy_file(PathView source, PathView destination)
{
    return tovel::copy_file(source, destination, process_interruption().cancel_flag());
}

void WindowsServices::catch_interruptions() { tovel::catch_interruptions(); }
bool WindowsServices::interrupted() { return process_interruption().noted(); }

void WindowsServices::write_out(std::string_view text) { tovel::write_out(text); }
void WindowsServices::write_err(std::string_view text) { tovel::write_err(text); }
void WindowsServices::write_err_best_effort(std::string_view text) { tovel::write_err_best_effort(text); }

}  // namespace tovel
