// SPDX-License-Identifier: MIT
// Prototype, not built: the native pass's turns alone, no lookup and no
// size check.  WORKERS threads read 64 KiB chunks with pread, chunk k by
// thread k modulo WORKERS, and write them back in turns with pwrite
// (WRITES 0: no writes), from READ_FILE to WRITE_FILE (the same file for
// the pass's case).  The turns spin without end.
//   g++ -O2 -pthread bench/prototypes/turns_only.cpp -o turns_only
//   ./turns_only WORKERS READ_FILE WRITE_FILE WRITES
#include <string>
#include <thread>
#include <vector>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
std::atomic<long> turn{0};
int main(int argc, char** argv) {
    int n = atoi(argv[1]); int rfd = open(argv[2], O_RDWR); int wfd = open(argv[3], O_RDWR);
    int writes = atoi(argv[4]);
    struct stat st; fstat(rfd, &st); long chunks = st.st_size / 65536;
    auto t = std::chrono::steady_clock::now();
    std::vector<std::thread> th;
    for (int w = 0; w < n; ++w) th.emplace_back([&, w] {
        static thread_local char buf[65536];
        for (long c = w; c < chunks; c += n) {
            if (pread(rfd, buf, 65536, c * 65536) != 65536) abort();
            while (turn.load(std::memory_order_acquire) != c) __builtin_ia32_pause();
            if (writes && pwrite(wfd, buf, 65536, c * 65536) != 65536) abort();
            turn.store(c + 1, std::memory_order_release);
        }
    });
    for (auto& x : th) x.join();
    printf("%d workers, writes %d, %s: %.1f ms\n", n, writes, argv[2] == std::string(argv[3]) ? "same file" : "other file",
           std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count() * 1000);
}
