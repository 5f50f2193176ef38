// errno values and the kinds they mean.
#include <cerrno>

#include "error.h"

namespace tovel {
namespace {

// One row of the table below; a kind may stand in several rows, so a kind cannot be turned back
// into its code.
struct KindCode {
    int code;
    ErrorKind kind;
};

// EPERM and EACCES share PermissionDenied, as ENOSYS and EOPNOTSUPP share Unsupported. Keep one
// row for each value: an alias such as EWOULDBLOCK would add a row that is never reached.
constexpr KindCode KINDS[] = {
    {EPERM, ErrorKind::PermissionDenied},
    {EACCES, ErrorKind::PermissionDenied},
    {ENOENT, ErrorKind::NotFound},
    {ECONNREFUSED, ErrorKind::ConnectionRefused},
    {ECONNRESET, ErrorKind::ConnectionReset},
    {EHOSTUNREACH, ErrorKind::HostUnreachable},
    {ENETUNREACH, ErrorKind::NetworkUnreachable},
    {ECONNABORTED, ErrorKind::ConnectionAborted},
    {ENOTCONN, ErrorKind::NotConnected},
    {EADDRINUSE, ErrorKind::AddrInUse},
    {EADDRNOTAVAIL, ErrorKind::AddrNotAvailable},
    {ENETDOWN, ErrorKind::NetworkDown},
    {EPIPE, ErrorKind::BrokenPipe},
    {EEXIST, ErrorKind::AlreadyExists},
    {EAGAIN, ErrorKind::WouldBlock},  // EWOULDBLOCK is the same value
    {ENOTDIR, ErrorKind::NotADirectory},
    {EISDIR, ErrorKind::IsADirectory},
    {ENOTEMPTY, ErrorKind::DirectoryNotEmpty},
    {EROFS, ErrorKind::ReadOnlyFilesystem},
    {ELOOP, ErrorKind::FilesystemLoop},
    {EINVAL, ErrorKind::InvalidInput},
    {ETIMEDOUT, ErrorKind::TimedOut},
    {ENOSPC, ErrorKind::StorageFull},
    {ESPIPE, ErrorKind::NotSeekable},
    {EDQUOT, ErrorKind::QuotaExceeded},
    {EFBIG, ErrorKind::FileTooLarge},
    {EBUSY, ErrorKind::ResourceBusy},
    {EDEADLK, ErrorKind::Deadlock},
    {EXDEV, ErrorKind::CrossesDevices},
    {EMLINK, ErrorKind::TooManyLinks},
    {ENAMETOOLONG, ErrorKind::InvalidFilename},
    {ENOSYS, ErrorKind::Unsupported},
    {EOPNOTSUPP, ErrorKind::Unsupported},  // ENOTSUP is the same value
    {ENOMEM, ErrorKind::OutOfMemory},
};

}  // namespace

// Takes the positive errno value as it is: ENOENT gives NotFound, while a negated -ENOENT matches
// no row.
ErrorKind error_kind_for_code(std::int32_t code)
{
    // The first match wins; with one row for each value, the order of the rows does not affect the
    // result.
    for (const auto& entry : KINDS)
        if (entry.code == code)
            return entry.kind;
    // Zero, negative values and codes without a row, such as EIO or EINTR, end here.
    return ErrorKind::Uncategorized;
}

}  // namespace tovel
