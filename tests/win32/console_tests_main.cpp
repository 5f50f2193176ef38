// console_win32_tests tovel.exe frame_probe.exe
#include <gtest/gtest.h>

#include "child_process.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already taken its own flags out of argv, so 3 means the program name and
    // the two paths, in that order.
    if (argc != 3) {
        std::fprintf(stderr, "usage: console_win32_tests <tovel.exe> <frame_probe.exe>\n");
        return 2;
    }
    tovel::testing::tovel_exe() = tovel::testing::windows_path(argv[1]);
    tovel::testing::frame_probe_exe() = tovel::testing::windows_path(argv[2]);
    return RUN_ALL_TESTS();
}
