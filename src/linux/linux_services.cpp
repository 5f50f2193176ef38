#include "linux/linux_services.h"

#include "linux/clipboard.h"
#include "linux/console.h"
#include "linux/file_system.h"
#include "linux/interruption.h"

namespace tovel {
namespace {

LinuxServices* running = nullptr;

}  // namespace

LinuxServices::LinuxServices() : progress_(posix_status_terminal(), EraseBy::escape), owner_(std::this_thread::get_id())
{
    running = this;
}

LinuxServices::~LinuxServices()
{
    progress_.erase();
    running = nullptr;
}

std::expected<FileList, ClipboardUnavailable> LinuxServices::read_clipboard_files()
{
    return tovel::read_clipboard_files();
}

std::expected<Path, IoError> LinuxServices::current_directory() { return tovel::current_directory(); }

bool LinuxServices::path_exists(PathView path) { return tovel::path_exists(path); }
bool LinuxServices::path_missing(PathView path) { return tovel::path_missing(path); }

std::expected<std::uint64_t, IoError> LinuxServices::copy_file(PathView source, PathView destination)
{
    return tovel::copy_file(source, destination);
}

void LinuxServices::catch_interruptions() { tovel::catch_interruptions(); }
bool LinuxServices::interrupted() { return tovel::interrupted(); }

void LinuxServices::start_copies(const FileList& files)
{
    files_ = &files;
    owner_ = std::this_thread::get_id();
    progress_.start_copies(files.size());
}

void LinuxServices::start_entry(std::size_t index)
{
    PathView path = (*files_)[index].path;
    progress_.start_entry(index + 1, path_file_name(path).value_or(path));
}

void LinuxServices::write_out(std::string_view text)
{
    progress_.erase();
    tovel::write_out(text);
}

void LinuxServices::write_err(std::string_view text)
{
    progress_.erase();
    tovel::write_err(text);
}

void LinuxServices::write_err_best_effort(std::string_view text)
{
    progress_.erase();
    tovel::write_err_best_effort(text);
}

void LinuxServices::copied(std::uint64_t bytes_so_far, std::uint64_t size)
{
    if (std::this_thread::get_id() == owner_)
        progress_.copied(bytes_so_far, size);
}

void show_copy_progress(std::uint64_t bytes_so_far, std::uint64_t size)
{
    if (running != nullptr)
        running->copied(bytes_so_far, size);
}

}  // namespace tovel
