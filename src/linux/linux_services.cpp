#include "linux/linux_services.h"

#include "linux/clipboard.h"
#include "linux/console.h"
#include "linux/file_system.h"
#include "linux/interruption.h"
#include "linux/process.h"

namespace tovel {

LinuxServices::LinuxServices() : copies_(posix_file_system(), posix_pipeline_calls()) {}

std::expected<FileList, ClipboardUnavailable> LinuxServices::read_clipboard_files()
{
    return tovel::read_clipboard_files();
}

std::expected<Path, IoError> LinuxServices::current_directory() { return tovel::current_directory(); }

bool LinuxServices::path_exists(PathView path) { return copies_.name_taken(path); }
bool LinuxServices::path_missing(PathView path) { return copies_.source_missing(path); }

std::expected<std::uint64_t, IoError> LinuxServices::copy_file(PathView source, PathView destination)
{
    return copies_.copy(source, destination);
}

void LinuxServices::catch_interruptions() { tovel::catch_interruptions(); }
bool LinuxServices::interrupted() { return tovel::interrupted(); }

void LinuxServices::start_copies(const FileList& files) { copies_.start(files); }
void LinuxServices::start_entry(std::size_t index) { copies_.start_entry(index); }

void LinuxServices::finish_copies()
{
    if (tovel::interrupted())
        finish_process(0);
    copies_.finish();
}

void LinuxServices::write_out(std::string_view text) { tovel::write_out(text); }
void LinuxServices::write_err(std::string_view text) { tovel::write_err(text); }
void LinuxServices::write_err_best_effort(std::string_view text) { tovel::write_err_best_effort(text); }

}  // namespace tovel
