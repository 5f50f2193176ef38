// The progress routine the copy hands to CopyFileExW.
#pragma once

#include "windows/win32.h"

namespace tovel {

// Stores the main data stream's (stream 1's) bytes transferred into the
// LONGLONG at data; always PROGRESS_CONTINUE.
DWORD CALLBACK copy_progress(LARGE_INTEGER total_file_size, LARGE_INTEGER total_bytes_transferred,
                             LARGE_INTEGER stream_size, LARGE_INTEGER stream_bytes_transferred,
                             DWORD stream_number, DWORD callback_reason, HANDLE source_file,
                             HANDLE destination_file, LPVOID data);

}  // namespace tovel
