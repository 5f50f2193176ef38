// What the machine offers a pipeline: CPUs, descriptors, signal masks,
// whether a disk seeks, and a sleep on a word.
#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <ctime>
#include <string>

#include "linux/copy_run.h"
#include "linux/unique_fd.h"

namespace tovel {
namespace {

// One small sysfs attribute: "0\n" or "1\n".
std::optional<bool> read_flag(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd)
        return std::nullopt;
    char flag[4];
    ssize_t got = ::read(fd.get(), flag, sizeof flag);
    if (got < 1 || (flag[0] != '0' && flag[0] != '1'))
        return std::nullopt;
    return flag[0] == '1';
}

class PosixPipelineCalls final : public PipelineCalls {
public:
    std::size_t cpus() override
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(0, sizeof set, &set) != 0)
            return 1;
        return static_cast<std::size_t>(CPU_COUNT(&set));
    }

    std::uint64_t descriptor_limit() override
    {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
            return 1024;
        return limit.rlim_cur;
    }

    std::optional<std::uint64_t> descriptors_open() override
    {
        DIR* folder = ::opendir("/proc/self/fd");
        if (folder == nullptr)
            return std::nullopt;
        std::uint64_t open = 0;
        while (const dirent* entry = ::readdir(folder))
            if (entry->d_name[0] != '.')
                ++open;
        ::closedir(folder);
        return open > 0 ? open - 1 : 0;  // the folder's own
    }

    void reserve_descriptors(std::uint64_t count) override
    {
        // The lowest free number from count - 1 on: the table grows to hold
        // it, and stays grown once it is closed.
        int high = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, static_cast<int>(count - 1));
        if (high != -1)
            ::close(high);
    }

    void with_signals_blocked(const std::function<void()>& start) override
    {
        sigset_t all, previous;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous);
        start();
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

    std::optional<bool> rotational(std::uint64_t device) override
    {
        return block_device_rotational("/sys/dev/block", device);
    }

    // A futex on the word itself: the kernel sleeps only while the word
    // still holds `expected`, so that no wake-up between a look and the
    // sleep is lost. Threads of one process: FUTEX_PRIVATE_FLAG.
    void wait(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
              std::optional<std::chrono::nanoseconds> timeout) override
    {
        timespec relative{};
        if (timeout) {
            relative.tv_sec = static_cast<time_t>(timeout->count() / 1'000'000'000);
            relative.tv_nsec = static_cast<long>(timeout->count() % 1'000'000'000);
        }
        ::syscall(SYS_futex, address(word), FUTEX_WAIT_PRIVATE, expected, timeout ? &relative : nullptr, nullptr, 0);
    }

    void wake(const std::atomic<std::uint32_t>& word) override
    {
        ::syscall(SYS_futex, address(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }

private:
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free);
    static std::uint32_t* address(const std::atomic<std::uint32_t>& word)
    {
        return const_cast<std::uint32_t*>(reinterpret_cast<const std::uint32_t*>(&word));
    }
};

}  // namespace

std::optional<bool> block_device_rotational(const std::string& sys_dev_block, std::uint64_t device)
{
    // A partition has no queue of its own: its disk's is one folder up
    // from where the device's link leads.
    const std::string block = sys_dev_block + "/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    if (auto flag = read_flag(block + "/queue/rotational"))
        return flag;
    return read_flag(block + "/../queue/rotational");
}

PipelineCalls& posix_pipeline_calls()
{
    static PosixPipelineCalls calls;
    return calls;
}

}  // namespace tovel
