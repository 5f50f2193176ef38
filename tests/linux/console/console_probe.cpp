// A small program with the Linux streams and process frame, for the tests
// to start with its descriptors set up in different ways. It writes lines
// like the run's and ends in one of the frame's ways.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "linux/console.h"
#include "linux/process.h"

namespace {

void report_lines()
{
    tovel::write_out("Tovel - Clipboard File Copier\n");
    tovel::write_err("err 1\n");
    tovel::write_out("\xE2\x9C\x93 Copied: ");
    tovel::write_out("a b.txt");
    tovel::write_out("\n");
    tovel::write_err("err 2\n");
    tovel::write_out("tail without line feed");
}

// "fd r|w null|other" for each standard descriptor, into the file, which
// stays open: had it taken a standard number, the report lines would follow.
void describe_standard_descriptors(const char* file)
{
    int fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        std::exit(120);
    struct stat null_device {};
    if (::stat("/dev/null", &null_device) != 0)
        std::exit(121);
    std::string text;
    for (int standard = 0; standard <= 2; ++standard) {
        int flags = ::fcntl(standard, F_GETFL);
        struct stat st {};
        bool is_null = ::fstat(standard, &st) == 0 && st.st_rdev == null_device.st_rdev &&
                       S_ISCHR(st.st_mode);
        char mode = (flags & O_ACCMODE) == O_RDONLY ? 'r' : (flags & O_ACCMODE) == O_WRONLY ? 'w' : 'b';
        text += std::to_string(standard) + " " + mode + (is_null ? " null\n" : " other\n");
    }
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::exit(122);
}

}  // namespace

int main(int argc, char** argv)
{
    tovel::prepare_process();
    std::string mode = argc > 1 ? argv[1] : "";

    if (mode == "lines")
        report_lines();
    if (mode == "descriptors" && argc > 2) {
        describe_standard_descriptors(argv[2]);
        report_lines();
    }
    if (mode == "close-stdout") {
        ::close(STDOUT_FILENO);
        report_lines();
    }
    if (mode == "flood" && argc > 2) {
        long count = std::strtol(argv[2], nullptr, 10);
        for (long i = 0; i < count; ++i) {
            char line[128];
            int n = std::snprintf(line, sizeof line, "line %06ld of the flood, long enough to fill a pipe soon\n", i);
            tovel::write_out({line, static_cast<std::size_t>(n)});
        }
    }
    if (mode == "new" && argc > 2) {
        tovel::write_out("before\n");
        char* volatile p = new char[std::strtoull(argv[2], nullptr, 10)];
        p[0] = 1;
        tovel::write_out("after\n");
    }
    if (mode == "throw")
        throw std::runtime_error("nobody catches this");
    if (mode == "at") {
        std::string s = "ab";
        tovel::write_out(std::string(1, s.at(s.size() + static_cast<std::size_t>(argc))));
    }
    tovel::finish_process(0);
}
