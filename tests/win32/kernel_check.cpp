// SPDX-License-Identifier: MIT
// Test program for the exchange kernels as the 32-bit Windows build compiles
// them: each vector kernel the processor offers, against the portable
// lookup, on random tables (one to 256 pairs over small and full alphabets),
// random inputs, lengths and offsets, in place and apart.  Prints a line per
// kernel; exits 1 at the first disagreement, 0 when all agree.
//
//   kernel_check.exe time [MIB]
// times each kernel offered instead: MIB (default 2048) through one 64 KiB
// chunk of text, rewritten in place, with 2 pairs and with ROT13, the
// kernels taking turns over 15 rounds; prints the medians in GB/s.
#include <windows.h>

#include "platform/platform.h"
#include "swap_kernels.h"
#include "swap_pass.h"
#include "swap_table.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

uint32_t state = 20261231u;

uint32_t next_random()
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

void say(const char* text)
{
    plat_write_stream(kStdout, text, static_cast<uint32_t>(strlen(text)));
}

uint8_t pairs[512];
uint8_t input[3 * 8192 + 64];
uint8_t want[sizeof input];
uint8_t got[sizeof input];

// One table and span through `kernel`; false after saying what differed.
bool agrees(int kernel, uint32_t round)
{
    static const uint32_t kAlphabets[] = {2, 8, 40, 256};
    uint32_t alphabet = kAlphabets[next_random() % 4];
    uint32_t base = next_random() % 256;
    uint32_t count = 1 + next_random() % 256;
    for (uint32_t i = 0; i < 2 * count; ++i)
        pairs[i] = static_cast<uint8_t>((base + next_random() % alphabet) % 256);
    static SwapExchange portable, vector;
    SwapTable table{reinterpret_cast<const SwapPair*>(pairs), count};
    build_swap_lookup(table, &portable.lookup);
    build_swap_lookup(table, &vector.lookup);
    plan_swap_kernel(kKernelScalar, portable.lookup.to, portable.lookup.hit, &portable.kernel);
    plan_swap_kernel(kernel, vector.lookup.to, vector.lookup.hit, &vector.kernel);

    uint32_t length = round % 10 == 0 ? next_random() % (3 * 8192) : next_random() % 300;
    uint32_t offset = next_random() % 64;
    uint32_t dense = next_random() % 101;
    for (uint32_t i = 0; i < length; ++i)
        input[offset + i] = next_random() % 100 < dense ? pairs[next_random() % (2 * count)]
                                                        : static_cast<uint8_t>(next_random());
    bool want_changed = false;
    uint32_t want_count = swap_chunk(portable, input + offset, want + offset, length, &want_changed);
    for (int in_place = 0; in_place < 2; ++in_place) {
        memset(got, 0xA5, sizeof got);
        const uint8_t* source = input + offset;
        if (in_place) {
            memcpy(got + offset, input + offset, length);
            source = got + offset;
        }
        bool changed = false;
        uint32_t got_count = swap_chunk(vector, source, got + offset, length, &changed);
        bool bytes_agree = memcmp(got + offset, want + offset, length) == 0 &&
                           got[offset + length] == 0xA5 && (offset == 0 || got[offset - 1] == 0xA5);
        if (!bytes_agree || got_count != want_count || changed != want_changed) {
            char line[160];
            snprintf(line, sizeof line, "%s disagrees: round %u, %u pairs, length %u, offset %u, %s\r\n",
                     swap_kernel_name(kernel), round, count, length, offset,
                     in_place ? "in place" : "apart");
            say(line);
            return false;
        }
    }
    return true;
}

// Seconds since an arbitrary start, from the performance counter.
double seconds()
{
    LARGE_INTEGER now, rate;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&rate);
    return static_cast<double>(now.QuadPart) / static_cast<double>(rate.QuadPart);
}

uint8_t chunk[64 * 1024];

// The median GB/s of each kernel offered, for each table, over `mib` MiB a
// round.
int time_kernels(uint32_t mib)
{
    static const char kText[] = "the quick brown fox jumps over the lazy dog, THE QUICK BROWN FOX.\n";
    for (uint32_t i = 0; i < sizeof chunk; ++i)
        chunk[i] = static_cast<uint8_t>(kText[next_random() % (sizeof kText - 1)]);
    static const char kRot13[] = "anbocpdqerfsgthuivjwkxlymzANBOCPDQERFSGTHUIVJWKXLYMZ";
    struct Named {
        const char* name;
        const char* pairs;
    };
    static const Named kTables[] = {{"2 pairs", "eoat"}, {"ROT13", kRot13}};
    enum { kRounds = 15 };
    for (const Named& t : kTables) {
        SwapTable table{reinterpret_cast<const SwapPair*>(t.pairs),
                        static_cast<uint32_t>(strlen(t.pairs) / 2)};
        static SwapExchange lookups[kKernelCount];
        static double rates[kKernelCount][kRounds];
        bool offered[kKernelCount];
        for (int k = 0; k < kKernelCount; ++k) {
            build_swap_lookup(table, &lookups[k].lookup);
            offered[k] = plan_swap_kernel(k, lookups[k].lookup.to, lookups[k].lookup.hit,
                                          &lookups[k].kernel);
        }
        uint32_t chunks = mib * 16;
        for (int round = 0; round < kRounds; ++round) {
            for (int k = 0; k < kKernelCount; ++k) {
                if (!offered[k])
                    continue;
                double start = seconds();
                uint32_t matched = 0;
                for (uint32_t c = 0; c < chunks; ++c) {
                    bool changed = false;
                    matched += swap_chunk(lookups[k], chunk, chunk, sizeof chunk, &changed);
                }
                double took = seconds() - start;
                rates[k][round] = matched == 0 ? 0.0 : static_cast<double>(chunks) * sizeof chunk / took / 1e9;
            }
        }
        for (int k = 0; k < kKernelCount; ++k) {
            if (!offered[k])
                continue;
            double* r = rates[k];
            for (int i = 1; i < kRounds; ++i)
                for (int j = i; j > 0 && r[j - 1] > r[j]; --j) {
                    double x = r[j];
                    r[j] = r[j - 1];
                    r[j - 1] = x;
                }
            char line[160];
            snprintf(line, sizeof line, "%-13s %-8s %6.1f GB/s (median; %.1f to %.1f)\r\n",
                     swap_kernel_name(k), t.name, r[kRounds / 2], r[0], r[kRounds - 1]);
            say(line);
        }
    }
    return 0;
}

}  // namespace

int program_main(int argc, const char* const* argv)
{
    if (argc >= 2 && strcmp(argv[1], "time") == 0)
        return time_kernels(argc >= 3 ? static_cast<uint32_t>(atoi(argv[2])) : 2048);
    for (int kernel = kKernelScalar + 1; kernel < kKernelCount; ++kernel) {
        static SwapExchange probe;
        char line[96];
        if (!plan_swap_kernel(kernel, probe.lookup.to, probe.lookup.hit, &probe.kernel)) {
            snprintf(line, sizeof line, "%s: not in this build or processor\r\n", swap_kernel_name(kernel));
            say(line);
            continue;
        }
        for (uint32_t round = 0; round < 2000; ++round)
            if (!agrees(kernel, round))
                return 1;
        snprintf(line, sizeof line, "%s: 2000 tables agree\r\n", swap_kernel_name(kernel));
        say(line);
    }
    return 0;
}
