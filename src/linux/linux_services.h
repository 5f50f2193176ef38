// The Services of a real Linux process.
#pragma once

#include <string>

#include "linux/copy_run.h"
#include "progress.h"
#include "services.h"

namespace tovel {

class LinuxServices final : public Services {
public:
    LinuxServices();
    LinuxServices(const LinuxServices&) = delete;
    LinuxServices& operator=(const LinuxServices&) = delete;
    // The end of the run: a progress line still shown goes.
    ~LinuxServices() override;

    std::string_view clipboard_name() const override { return "clipboard"; }
    std::expected<FileList, ClipboardUnavailable> read_clipboard_files() override;
    std::expected<Path, IoError> current_directory() override;
    // The copy's own attempt settles whether a name is free, but for a name
    // near the folder's limit: see name_settled_by_copy.
    bool path_exists(PathView path) override;
    // Looks at the current entry's source, once for the whole copy.
    bool path_missing(PathView path) override;
    std::expected<std::uint64_t, IoError> copy_file(PathView source, PathView destination) override;
    void catch_interruptions() override;
    bool interrupted() override;
    // Starts the copies' workers, for a long list, while its listing goes out.
    void prepare_copies(const FileList& files) override;
    void start_copies(const FileList& files) override;
    void start_entry(std::size_t index) override;
    // The progress line goes for good. After a stop, the process then ends
    // here by its signal, before the copy's workers are waited for: one may
    // wait in a call that no signal reaches (they block them all), and the
    // unnamed copies they hold go with it.
    void finish_copies() override;
    // Held, and written with the lines before it in pieces of at most
    // LISTING_PIECE bytes (a longer line alone) before any other text.
    void write_listing(std::string_view line) override;
    // Each writes its text above a shown progress line, in one write.
    void write_out(std::string_view text) override;
    void write_err(std::string_view text) override;
    void write_err_best_effort(std::string_view text) override;

    static constexpr std::size_t LISTING_PIECE = 64 * 1024;

private:
    void write_held_listing();

    // Drawn by the thread that names the copies and writes the lines only:
    // the copy tells it of its progress there, and so does the pipeline
    // while it waits for a worker.
    ProgressLine progress_;
    CopyRun copies_;
    const FileList* files_ = nullptr;
    std::string listing_;  // lines of the listing not written yet
};

}  // namespace tovel
