// Copies one file as the user it runs as, and says how it went:
// "copied N" or "failed: <error>". The file-system tests start it under
// another user, since permission bits do not stop root.
#include <cstdio>

#include "error.h"
#include "linux/file_system.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: copy_helper SOURCE DESTINATION\n", stderr);
        return 2;
    }
    auto copied = tovel::copy_file(argv[1], argv[2]);
    if (copied)
        std::printf("copied %llu\n", static_cast<unsigned long long>(*copied));
    else
        std::printf("failed: %s\n", tovel::error_display(copied.error()).c_str());
    return 0;
}
