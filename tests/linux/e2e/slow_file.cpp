// A file system of files whose reads come at a set rate: sources that a
// copy takes seconds to read however much memory caches, made with no
// disk. Each open is served at the rate from its own start, so that what
// ran before (and the pause since) never speeds a later read up. It speaks
// the kernel's FUSE protocol itself (no libfuse), mounts at the folder
// given, says "ready", and serves until the folder is unmounted.
//
// Usage: slow_file <folder> <bytes a second> <list>
// where each line of the list is "<size in bytes> <name>" (names as bytes,
// no slash). Needs CAP_SYS_ADMIN: run it in a mount namespace of the
// caller's own.
#include <fcntl.h>
#include <linux/fuse.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

constexpr std::uint64_t ROOT_NODE = FUSE_ROOT_ID;
constexpr std::uint64_t FIRST_FILE_NODE = 2;
constexpr std::uint32_t MAX_PAGES = 256;  // reads of up to 1 MiB
constexpr std::size_t MAX_READ = MAX_PAGES * 4096;

struct File {
    std::string name;
    std::uint64_t size = 0;
};

struct Options {
    std::vector<File> files;  // node FIRST_FILE_NODE + index
    std::unordered_map<std::string, std::size_t> by_name;
    double rate = 0;  // bytes a second
};

using Clock = std::chrono::steady_clock;

// One open file: when it was opened, how much it has been served since.
struct Handle {
    Clock::time_point opened;
    std::uint64_t served = 0;
};

int fuse_fd = -1;

void reply(const fuse_in_header& in, int error, const void* body = nullptr, std::size_t length = 0)
{
    fuse_out_header out{};
    out.len = static_cast<std::uint32_t>(sizeof out + (error == 0 ? length : 0));
    out.error = -error;
    out.unique = in.unique;
    iovec parts[2] = {{&out, sizeof out}, {const_cast<void*>(body), error == 0 ? length : 0}};
    // A request the kernel has given up on (ENOENT) needs no answer.
    if (::writev(fuse_fd, parts, 2) < 0 && errno != ENOENT) {
        std::perror("slow_file: writev");
        std::exit(1);
    }
}

fuse_attr attributes(std::uint64_t node, const Options& options)
{
    fuse_attr attr{};
    attr.ino = node;
    attr.mtime = attr.atime = attr.ctime = 1'600'000'000;
    attr.blksize = 4096;
    if (node == ROOT_NODE) {
        attr.mode = S_IFDIR | 0755;
        attr.nlink = 2;
    } else {
        std::uint64_t size = options.files[node - FIRST_FILE_NODE].size;
        attr.mode = S_IFREG | 0644;
        attr.nlink = 1;
        attr.size = size;
        attr.blocks = (size + 511) / 512;  // no holes
    }
    return attr;
}

void serve(const Options& options)
{
    std::vector<char> request(MAX_READ + 4096 + FUSE_MIN_READ_BUFFER);
    static const std::vector<char> zeros(MAX_READ);
    std::unordered_map<std::uint64_t, Handle> handles;
    std::uint64_t next_handle = 1;

    for (;;) {
        ssize_t n = ::read(fuse_fd, request.data(), request.size());
        if (n < 0) {
            if (errno == EINTR || errno == ENOENT)
                continue;
            if (errno == ENODEV)  // unmounted
                return;
            std::perror("slow_file: read");
            std::exit(1);
        }
        fuse_in_header in;
        std::memcpy(&in, request.data(), sizeof in);
        const char* body = request.data() + sizeof in;

        switch (in.opcode) {
        case FUSE_INIT: {
            fuse_init_in init;
            std::memcpy(&init, body, sizeof init);
            fuse_init_out out{};
            out.major = FUSE_KERNEL_VERSION;
            out.minor = FUSE_KERNEL_MINOR_VERSION;
            out.max_readahead = init.max_readahead;
            out.flags = FUSE_MAX_PAGES;
            out.max_write = 4096;
            out.time_gran = 1;
            out.max_pages = MAX_PAGES;
            reply(in, 0, &out, sizeof out);
            break;
        }
        case FUSE_LOOKUP: {
            auto found = options.by_name.find(std::string(body));
            if (in.nodeid != ROOT_NODE || found == options.by_name.end()) {
                reply(in, ENOENT);
                break;
            }
            fuse_entry_out out{};
            out.nodeid = FIRST_FILE_NODE + found->second;
            out.generation = 1;
            out.entry_valid = out.attr_valid = 60;
            out.attr = attributes(out.nodeid, options);
            reply(in, 0, &out, sizeof out);
            break;
        }
        case FUSE_GETATTR: {
            fuse_attr_out out{};
            out.attr_valid = 60;
            out.attr = attributes(in.nodeid, options);
            reply(in, 0, &out, sizeof out);
            break;
        }
        case FUSE_OPEN:
        case FUSE_OPENDIR: {
            fuse_open_out out{};
            out.fh = next_handle++;
            if (in.opcode == FUSE_OPEN)
                handles[out.fh] = Handle{Clock::now()};
            // Every read comes here: the page cache never serves it faster.
            out.open_flags = in.opcode == FUSE_OPEN ? FOPEN_DIRECT_IO : 0;
            reply(in, 0, &out, sizeof out);
            break;
        }
        case FUSE_READ: {
            fuse_read_in read;
            std::memcpy(&read, body, sizeof read);
            std::uint64_t size = options.files[in.nodeid - FIRST_FILE_NODE].size;
            std::uint64_t left = read.offset < size ? size - read.offset : 0;
            std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>({read.size, left, MAX_READ}));
            Handle& handle = handles[read.fh];
            if (handle.opened == Clock::time_point{})
                handle.opened = Clock::now();
            handle.served += length;
            std::this_thread::sleep_until(handle.opened +
                                          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                              static_cast<double>(handle.served) / options.rate)));
            reply(in, 0, zeros.data(), length);
            break;
        }
        case FUSE_READDIR:
            reply(in, 0);  // an empty folder as far as listing goes
            break;
        case FUSE_STATFS: {
            fuse_statfs_out out{};
            out.st.bsize = out.st.frsize = 4096;
            out.st.namelen = 255;
            reply(in, 0, &out, sizeof out);
            break;
        }
        case FUSE_RELEASE: {
            fuse_release_in release;
            std::memcpy(&release, body, sizeof release);
            handles.erase(release.fh);
            reply(in, 0);
            break;
        }
        case FUSE_FLUSH:
        case FUSE_RELEASEDIR:
            reply(in, 0);
            break;
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
            break;  // no answer is expected
        case FUSE_DESTROY:
            reply(in, 0);
            return;
        default:
            reply(in, ENOSYS);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: slow_file <folder> <bytes a second> <list of \"<size> <name>\" lines>\n");
        return 2;
    }
    Options options;
    options.rate = std::strtod(argv[2], nullptr);
    std::ifstream list(argv[3], std::ios::binary);
    for (std::string line; std::getline(list, line);) {
        auto space = line.find(' ');
        File file{space == std::string::npos ? "" : line.substr(space + 1), std::strtoull(line.c_str(), nullptr, 10)};
        if (file.name.empty() || file.name.find('/') != std::string::npos ||
            !options.by_name.emplace(file.name, options.files.size()).second) {
            std::fprintf(stderr, "slow_file: not a plain name of its own: '%s'\n", line.c_str());
            return 2;
        }
        options.files.push_back(std::move(file));
    }
    if (options.files.empty() || !(options.rate > 0)) {
        std::fprintf(stderr, "slow_file: a list of files and a positive rate, please\n");
        return 2;
    }
    fuse_fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse_fd < 0) {
        std::perror("slow_file: /dev/fuse");
        return 1;
    }
    std::string data = "fd=" + std::to_string(fuse_fd) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
    if (::mount("slow_file", argv[1], "fuse.slow_file", MS_NOSUID | MS_NODEV | MS_RDONLY, data.c_str()) != 0) {
        std::perror("slow_file: mount");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    serve(options);
    return 0;
}
