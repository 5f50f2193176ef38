// The progress routine the copy hands to CopyFileExW.
#pragma once

#include "windows/win32.h"

namespace tovel {

// Hands each call to the CopyProgress at data: PROGRESS_CONTINUE, or
// PROGRESS_CANCEL once the copy is to be abandoned.
DWORD CALLBACK copy_progress(LARGE_INTEGER total_file_size, LARGE_INTEGER total_bytes_transferred,
                             LARGE_INTEGER stream_size, LARGE_INTEGER stream_bytes_transferred,
                             DWORD stream_number, DWORD callback_reason, HANDLE source_file,
                             HANDLE destination_file, LPVOID data);

}  // namespace tovel
