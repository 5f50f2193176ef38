// Windows system error codes and the kinds they mean.
#include "error.h"

#include <algorithm>
#include <initializer_list>

namespace tovel {
namespace {

struct KindCodes {
    ErrorKind kind;
    // Refers to an array it does not own; the entries of KINDS are static, so their arrays last as
    // long as the program.
    std::initializer_list<std::int32_t> codes;
};

// No code stands in two rows, so row order does not affect the answer; a repeated code would take
// the kind of the earlier row. A kind may gather codes from different ranges: 5 and 10013 both
// give PermissionDenied.
const KindCodes KINDS[] = {
    {ErrorKind::NotFound, {2, 3, 15, 53, 67}},
    {ErrorKind::PermissionDenied, {5, 10013}},
    {ErrorKind::ConnectionRefused, {10061}},
    {ErrorKind::ConnectionReset, {10054}},
    {ErrorKind::HostUnreachable, {1232, 10065}},
    {ErrorKind::NetworkUnreachable, {1231, 10051}},
    {ErrorKind::ConnectionAborted, {10053}},
    {ErrorKind::NotConnected, {10057}},
    {ErrorKind::AddrInUse, {10048}},
    {ErrorKind::AddrNotAvailable, {10049}},
    {ErrorKind::NetworkDown, {10050}},
    {ErrorKind::BrokenPipe, {109, 232}},
    {ErrorKind::AlreadyExists, {80, 183}},
    {ErrorKind::WouldBlock, {10035}},
    {ErrorKind::NotADirectory, {267}},
    {ErrorKind::IsADirectory, {336}},
    {ErrorKind::DirectoryNotEmpty, {145}},
    {ErrorKind::ReadOnlyFilesystem, {19}},
    {ErrorKind::FilesystemLoop, {1921}},
    {ErrorKind::InvalidInput, {87, 10022}},
    {ErrorKind::TimedOut, {121, 258, 594, 995, 1053, 1121, 1460, 5910, 7012, 7040, 8014, 8226, 9705, 10060, 13805, 15402, 15403}},
    {ErrorKind::StorageFull, {39, 112}},
    {ErrorKind::NotSeekable, {132}},
    {ErrorKind::QuotaExceeded, {1295, 10069}},
    {ErrorKind::FileTooLarge, {223}},
    {ErrorKind::ResourceBusy, {170}},
    {ErrorKind::Deadlock, {1131}},
    {ErrorKind::CrossesDevices, {17}},
    {ErrorKind::TooManyLinks, {1142}},
    {ErrorKind::InvalidFilename, {123, 161, 206}},
    {ErrorKind::Unsupported, {120}},
    {ErrorKind::OutOfMemory, {8, 14}},
};

}  // namespace

ErrorKind error_kind_for_code(std::int32_t code)
{
    // Rows are tried from the top: 80, the code for a taken name, matches nothing until
    // AlreadyExists and stops there.
    for (const auto& entry : KINDS)
        if (std::find(entry.codes.begin(), entry.codes.end(), code) != entry.codes.end())
            return entry.kind;
    // Codes in no row end here, such as 0 or 32 (a sharing violation).
    return ErrorKind::Uncategorized;
}

}  // namespace tovel
