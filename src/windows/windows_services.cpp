/*
 * Forwards the run's requests to the system given at construction and keeps one progress line in
 * step with them. start_copies comes first, then start_entry and copy_file for an entry, then
 * finish_copies. Text written meanwhile passes through above_line, so it does not run into the
 * line.
 */
#include "windows/windows_services.h"

namespace tovel {

std::expected<FileList, ClipboardUnavailable> WindowsServices::read_clipboard_files()
{
    return tovel::read_clipboard_files(system_.clipboard());
}

std::expected<Path, IoError> WindowsServices::current_directory()
{
    return tovel::current_directory(system_.file_system());
}

bool WindowsServices::path_exists(PathView path) { return tovel::path_exists(path, system_.file_system()); }

std::expected<std::uint64_t, IoError> WindowsServices::copy_file(PathView source, PathView destination)
{
    // The flag is the one interrupted() reads, so one noted event both abandons this copy and
    // shows in the next check.
    return tovel::copy_file(source, destination, system_.file_system(), system_.interruption().cancel_flag(),
                            &progress_);
}

void WindowsServices::catch_interruptions() { system_.catch_interruptions(); }
bool WindowsServices::interrupted() { return system_.interruption().noted(); }

void WindowsServices::start_copies(const FileList& files)
{
    // Only the address is kept: the list must outlive the start_entry calls.
    files_ = &files;
    progress_.start_copies(files.size());
}

void WindowsServices::start_entry(std::size_t index)
{
    PathView path = (*files_)[index].path;
    // Index 0 is shown as entry 1; a path with no file name, such as C:\, is shown whole.
    progress_.start_entry(index + 1, path_file_name(path).value_or(path));
}

void WindowsServices::finish_copies() { progress_.finish(); }

// A console takes no frame of escapes: the erase, the text and the line
// again are three writes, the line's with wrapping off.
template <typename Print>
void WindowsServices::above_line(bool on_console, Print&& print)
{
    if (!on_console || !progress_.shown()) {
        print();
        return;
    }
    progress_.erase();
    print();
    progress_.redraw();
}

void WindowsServices::write_out(std::string_view text)
{
    above_line(progress_.shows_output(), [&] { system_.console().print_out(text); });
}

void WindowsServices::write_err(std::string_view text)
{
    // The line itself stands on standard error, so only whether it is shown matters.
    above_line(true, [&] { system_.console().print_err(text); });
}

void WindowsServices::write_err_best_effort(std::string_view text)
{
    above_line(true, [&] { system_.console().print_err_best_effort(text); });
}

}  // namespace tovel
