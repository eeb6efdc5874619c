// SPDX-License-Identifier: MIT
// Runs one kernel over generated chunks, for counting its instructions:
//   kernel_run KERNEL SHAPE PERCENT MIB
//   kernel_run list         (the kernels' names, one a line)
//   kernel_run chosen SHAPE PERCENT MIB   (the kernel a run picks here; with
//                                          MIB 0 it only prints its name)
// for instance under
//   valgrind --tool=callgrind --toggle-collect='run_swap_kernel*'
// as bench/callgrind.sh runs it.
// Prints the bytes passed and the matched count.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench_shapes.h"
#include "platform/platform.h"
#include "swap_kernels.h"
#include "swap_pass.h"
#include "swap_table.h"

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "list") == 0) {
        for (int k = 0; k < kKernelCount; ++k)
            printf("%s\n", swap_kernel_name(k));
        return 0;
    }
    if (argc != 5) {
        printf("usage: kernel_run KERNEL SHAPE PERCENT MIB | kernel_run list\n");
        return 2;
    }
    int kernel = -1;
    for (int k = 0; k < kKernelCount; ++k)
        if (strcmp(argv[1], swap_kernel_name(k)) == 0 || strcmp(argv[1], "chosen") == 0)
            kernel = k;
    const bench::Shape* shape = nullptr;
    static const std::vector<bench::Shape> all = bench::shapes();
    for (const bench::Shape& s : all)
        if (strcmp(argv[2], s.name) == 0)
            shape = &s;
    if (kernel < 0 || shape == nullptr) {
        printf("unknown kernel or shape\n");
        return 2;
    }
    static SwapExchange lookup;
    SwapTable table{reinterpret_cast<const SwapPair*>(shape->pairs.data()),
                    static_cast<uint32_t>(shape->pairs.size() / 2)};
    plan_exchange(table, &lookup);
    if (strcmp(argv[1], "chosen") != 0 &&
        !plan_swap_kernel(kernel, lookup.lookup.to, lookup.lookup.hit, &lookup.kernel)) {
        printf("%s is not offered here\n", argv[1]);
        return 3;
    }
    std::vector<uint8_t> chunk = bench::make_input(shape->pairs, atoi(argv[3]), kTransferSize, 1);
    uint64_t chunks = static_cast<uint64_t>(atoi(argv[4])) * 1024 * 1024 / kTransferSize;
    uint64_t matched = 0;
    for (uint64_t i = 0; i < chunks; ++i) {
        bool changed = false;
        matched += swap_chunk(lookup, chunk.data(), chunk.data(), kTransferSize, &changed);
    }
    printf("%s %llu bytes, %llu matched\n", swap_kernel_name(lookup.kernel.kernel),
           static_cast<unsigned long long>(chunks * kTransferSize),
           static_cast<unsigned long long>(matched));
    return 0;
}
