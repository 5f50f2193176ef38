// Minimal first form; the full console writer replaces it.
#include "windows/console.h"

#include "windows/win32.h"

namespace tovel {
namespace {

bool write_handle(DWORD id, std::string_view text)
{
    HANDLE h = GetStdHandle(id);
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        return true;
    while (!text.empty()) {
        DWORD written = 0;
        if (!WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written == 0)
            return false;
        text.remove_prefix(written);
    }
    return true;
}

}  // namespace

void write_out(std::string_view text)
{
    if (!write_handle(STD_OUTPUT_HANDLE, text))
        ExitProcess(101);
}

void write_err(std::string_view text)
{
    if (!write_handle(STD_ERROR_HANDLE, text))
        ExitProcess(101);
}

void write_err_best_effort(std::string_view text) { (void)write_handle(STD_ERROR_HANDLE, text); }

std::expected<void, IoError> flush_out() { return {}; }

}  // namespace tovel
