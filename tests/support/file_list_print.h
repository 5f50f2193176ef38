// How a test failure shows a file list: each entry's text, and its refusal.
#pragma once

#include <ostream>

#include <gtest/gtest.h>

#include "services.h"

namespace tovel {

inline void PrintTo(const FileList& files, std::ostream* out)
{
    *out << "{";
    for (const FileEntry& entry : files) {
        *out << " " << ::testing::PrintToString(std::string(entry.path));
        if (entry.refusal)
            *out << " (" << error_display(*entry.refusal) << ")";
    }
    *out << " }";
}

}  // namespace tovel
