#include "linux/linux_services.h"

#include "linux/clipboard.h"
#include "linux/console.h"
#include "linux/file_system.h"
#include "linux/interruption.h"
#include "linux/process.h"

namespace tovel {

LinuxServices::LinuxServices()
    : progress_(posix_status_terminal(), TerminalKind::escapes), copies_(posix_file_system(), posix_pipeline_calls())
{
    copies_.on_progress([this](std::uint64_t copied, std::uint64_t size) { progress_.copied(copied, size); });
    copies_.on_wait([this](std::uint64_t copied, std::uint64_t size) {
        progress_.ahead(copies_.ahead());
        progress_.filled(copied, size);
    });
}

LinuxServices::~LinuxServices()
{
    set_last_words(nullptr, nullptr);
    progress_.finish();
}

std::expected<FileList, ClipboardUnavailable> LinuxServices::read_clipboard_files()
{
    // Unqualified, this name would find the member and recurse.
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

void LinuxServices::prepare_copies(const FileList& files)
{
    files_ = &files;
    copies_.start(files);
}

void LinuxServices::start_copies(const FileList& files)
{
    files_ = &files;
    progress_.start_copies(files.size());
    // A failed report line or a stop in a stalled write ends the process
    // at once: the line goes first.
    set_last_words([](void* line) { return static_cast<ProgressLine*>(line)->take_away(); }, &progress_);
}

void LinuxServices::start_entry(std::size_t index)
{
    // Where no line is drawn, the workers' counts are not read: they move
    // with every file.
    if (progress_.active()) {
        PathView path = (*files_)[index].path;
        progress_.ahead(copies_.ahead());
        progress_.start_entry(index + 1, path_file_name(path).value_or(path));
    }
    copies_.start_entry(index);
}

void LinuxServices::finish_copies()
{
    set_last_words(nullptr, nullptr);
    progress_.finish();
    if (tovel::interrupted())
        finish_process(0);
    copies_.finish();
}

void LinuxServices::write_listing(std::string_view line)
{
    if (!listing_.empty() && listing_.size() + line.size() > LISTING_PIECE)
        write_held_listing();
    listing_ += line;
}

void LinuxServices::write_held_listing()
{
    if (listing_.empty())
        return;
    tovel::write_out(listing_);
    listing_.clear();
}

// Above a shown line, in one write: erase, the text, the line again. Lines
// to a standard output that is not the line's terminal leave it alone.
void LinuxServices::write_out(std::string_view text)
{
    write_held_listing();
    if (progress_.shown() && progress_.shows_output())
        tovel::write_out_now(progress_.around(text));
    else
        tovel::write_out(text);
}

void LinuxServices::write_err(std::string_view text)
{
    write_held_listing();
    tovel::write_err(progress_.around(text));
}

void LinuxServices::write_err_best_effort(std::string_view text)
{
    write_held_listing();
    tovel::write_err_best_effort(progress_.around(text));
}

}  // namespace tovel
