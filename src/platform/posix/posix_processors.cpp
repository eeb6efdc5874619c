// SPDX-License-Identifier: MIT
// The POSIX layer's worker policy: the processors the run may use, from its
// CPU affinity and, on Linux, the CPU quotas of its control groups.
#include "platform/platform.h"
#include "platform/workers.h"
#include "platform/posix/posix_calls.h"
#include "platform/posix/posix_layer.h"

#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

#if defined(__linux__)
// --- CPU quotas of control groups -----------------------------------------
//
// A container limited to a share of the processors (docker --cpus, a
// systemd CPUQuota=) keeps its affinity to all of them; the scheduler
// stops its threads once the share is spent.  Workers spinning there would
// spend it, so the quota counts as processors too: QUOTA / PERIOD, at
// least 1, the least of the process's own group and every group above it,
// on the usual mounts: cgroup v2's cpu.max ("max PERIOD" or "QUOTA
// PERIOD") under /sys/fs/cgroup, v1's cpu.cfs_quota_us (-1 for none) and
// cpu.cfs_period_us under /sys/fs/cgroup/cpu or /sys/fs/cgroup/cpu,cpuacct.
// A file that is missing or says anything else sets no limit.

const long kNoQuota = 0x7FFF;  // no quota, or one past any worker count

char cgroup_text[4096];
char cgroup_path[PATH_MAX + 64];

// The file's text, NUL-terminated (cut at the buffer's end), or false.
bool read_text(const char* path, char* text, size_t size)
{
    int fd = SYSCALL(posix_open)(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    size_t have = 0;
    int32_t got = 0;
    while (have < size - 1 &&
           (got = plat_read(fd, text + have, static_cast<uint32_t>(size - 1 - have))) > 0)
        have += static_cast<size_t>(got);
    SYSCALL(close)(fd);
    text[have] = '\0';
    return have > 0;
}

// A decimal number of at least 1 at *p, which then points after it.
bool take_number(const char** p, long long* value)
{
    long long n = 0;
    const char* q = *p;
    for (; *q >= '0' && *q <= '9'; ++q) {
        if (n > (LLONG_MAX - 9) / 10)
            return false;
        n = n * 10 + (*q - '0');
    }
    if (q == *p || n < 1)
        return false;
    *p = q;
    *value = n;
    return true;
}

// Reads the number in the file `name` of the group folder cgroup_path, and
// with `second` a space and a second number after it.
bool numbers_in(const char* name, long long* first, long long* second)
{
    size_t end = strlen(cgroup_path);
    size_t length = strlen(name);
    cgroup_path[end] = '/';
    memcpy(cgroup_path + end + 1, name, length + 1);
    const char* p = cgroup_text;
    bool ok = read_text(cgroup_path, cgroup_text, sizeof cgroup_text) && take_number(&p, first) &&
              (second == nullptr || (*p++ == ' ' && take_number(&p, second)));
    cgroup_path[end] = '\0';
    return ok;
}

// The processors the quota set in the group folder cgroup_path grants.
long quota_here(bool v2)
{
    long long quota = 0;
    long long period = 0;
    bool set = v2 ? numbers_in("cpu.max", &quota, &period)
                  : numbers_in("cpu.cfs_quota_us", &quota, nullptr) &&
                        numbers_in("cpu.cfs_period_us", &period, nullptr);
    if (!set)
        return kNoQuota;
    long long whole = quota / period;
    return whole < 1 ? 1 : whole > kNoQuota ? kNoQuota : static_cast<long>(whole);
}

// The least quota of the group `group` (a path from /proc/self/cgroup) and
// the groups above it, in the hierarchy mounted at `mount`.
long quota_of(const char* mount, const char* group, bool v2)
{
    size_t base = strlen(mount);
    size_t length = strlen(group);
    if (group[0] != '/' || base + length >= PATH_MAX)
        return kNoQuota;
    memcpy(cgroup_path, mount, base);
    memcpy(cgroup_path + base, group, length + 1);
    for (size_t end = base + length; end > base && cgroup_path[end - 1] == '/'; --end)
        cgroup_path[end - 1] = '\0';
    long least = kNoQuota;
    for (;;) {
        long here = quota_here(v2);
        least = here < least ? here : least;
        char* cut = strrchr(cgroup_path, '/');
        if (cut == nullptr || cut < cgroup_path + base)
            return least;
        *cut = '\0';
    }
}

// Whether `list`, comma-separated controllers, names cpu.
bool names_cpu(const char* list)
{
    for (const char* p = list;; ++p) {
        if (strncmp(p, "cpu", 3) == 0 && (p[3] == ',' || p[3] == '\0'))
            return true;
        p = strchr(p, ',');
        if (p == nullptr)
            return false;
    }
}

// The least quota of the process's groups, v2 and v1; kNoQuota for none.
long cgroup_quota()
{
    static char groups[4096];
    if (!read_text("/proc/self/cgroup", groups, sizeof groups))
        return kNoQuota;
    long least = kNoQuota;
    // Each line: HIERARCHY:CONTROLLERS:PATH, cut into strings here; v2's
    // line is "0::PATH".
    for (char* line = groups; line != nullptr && *line != '\0';) {
        char* line_end = strchr(line, '\n');
        if (line_end != nullptr)
            *line_end = '\0';
        char* first = strchr(line, ':');
        char* second = first != nullptr ? strchr(first + 1, ':') : nullptr;
        if (second != nullptr) {
            *second = '\0';
            const char* controllers = first + 1;
            const char* group = second + 1;
            long here = kNoQuota;
            if (first == line + 1 && line[0] == '0' && *controllers == '\0') {
                here = quota_of("/sys/fs/cgroup", group, true);
            } else if (names_cpu(controllers)) {
                here = quota_of("/sys/fs/cgroup/cpu", group, false);
                if (here == kNoQuota)
                    here = quota_of("/sys/fs/cgroup/cpu,cpuacct", group, false);
            }
            least = here < least ? here : least;
        }
        line = line_end != nullptr ? line_end + 1 : nullptr;
    }
    return least;
}
#endif

}  // namespace

int plat_worker_limit()
{
    // One spinning where the worker whose turn it is should run would cost
    // the whole spin on every chunk.
    long processors = 0;
#if defined(__linux__)
    cpu_set_t allowed;
    if (SYSCALL(sched_getaffinity)(0, sizeof allowed, &allowed) == 0)
        processors = CPU_COUNT(&allowed);
#endif
    if (processors < 1)
        processors = SYSCALL(sysconf)(_SC_NPROCESSORS_ONLN);
    if (processors < 1)
        return 1;
#if defined(__linux__)
    if (processors > 1) {
        long quota = cgroup_quota();
        processors = quota < processors ? quota : processors;
    }
#endif
    return processors < kMaxWorkers ? static_cast<int>(processors) : kMaxWorkers;
}
