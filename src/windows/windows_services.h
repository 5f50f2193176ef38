// The Services of a real Windows process.
#pragma once

#include "services.h"

namespace tovel {

class WindowsServices final : public Services {
public:
    std::string_view clipboard_name() const override { return "Windows clipboard"; }
    std::expected<FileList, ClipboardUnavailable> read_clipboard_files() override;
    std::expected<Path, IoError> current_directory() override;
    bool path_exists(PathView path) override;
    std::expected<std::uint64_t, IoError> copy_file(PathView source, PathView destination) override;
    void catch_interruptions() override;
    bool interrupted() override;
    void write_out(std::string_view text) override;
    void write_err(std::string_view text) override;
    void write_err_best_effort(std::string_view text) override;
};

}  // namespace tovel
