// SPDX-License-Identifier: MIT
// Bytes per second of each exchange kernel this processor offers, on one
// chunk (the pass's transfer size), by table shape and share of matched
// bytes.  Run: build/native/bench/kernels_bench
#include <benchmark/benchmark.h>

#include <string>

#include "bench_shapes.h"
#include "platform/platform.h"
#include "swap_kernels.h"
#include "swap_pass.h"
#include "swap_table.h"

namespace {

// Registers one benchmark for each shape, matched share and kernel that can be planned, plus a
// "chosen" one per shape and share, and runs them only after all are registered. Each carries its
// own Case into run_case, which builds the lookup, forces the kernel by its number and times
// swap_chunk over a single chunk rewritten in place.
struct Case {
    int kernel;
    bench::Shape shape;
    int percent;
};

void run_case(benchmark::State& state, Case c)
{
    static SwapExchange lookup;
    SwapTable table{reinterpret_cast<const SwapPair*>(c.shape.pairs.data()),
                    static_cast<uint32_t>(c.shape.pairs.size() / 2)};
    build_swap_lookup(table, &lookup.lookup);
    if (!plan_swap_kernel(c.kernel, lookup.lookup.to, lookup.lookup.hit, &lookup.kernel)) {
        state.SkipWithError("kernel not offered");
        return;
    }
    std::vector<uint8_t> chunk = bench::make_input(c.shape.pairs, c.percent, kTransferSize, 1);
    uint64_t matched = 0;
    for (auto _ : state) {
        bool changed = false;
        matched += swap_chunk(lookup, chunk.data(), chunk.data(), static_cast<uint32_t>(chunk.size()), &changed);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(matched);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(chunk.size()));
}

}  // namespace

int main(int argc, char** argv)
{
    static const int kPercents[] = {0, 10, 50, 100};
    static SwapExchange probe;
    for (const bench::Shape& shape : bench::shapes()) {
        for (int percent : kPercents) {
            for (int kernel = 0; kernel < kKernelCount; ++kernel) {
                if (!plan_swap_kernel(kernel, probe.lookup.to, probe.lookup.hit, &probe.kernel))
                    continue;
                std::string name = std::string(swap_kernel_name(kernel)) + "/" + shape.name +
                                   "/matched" + std::to_string(percent);
                benchmark::RegisterBenchmark(name.c_str(), run_case, Case{kernel, shape, percent});
            }
            // The kernel the pass itself picks for this table.
            std::string name = std::string("chosen/") + shape.name + "/matched" +
                               std::to_string(percent);
            benchmark::RegisterBenchmark(name.c_str(), [shape, percent](benchmark::State& state) {
                static SwapExchange lookup;
                SwapTable table{reinterpret_cast<const SwapPair*>(shape.pairs.data()),
                                static_cast<uint32_t>(shape.pairs.size() / 2)};
                plan_exchange(table, &lookup);
                run_case(state, Case{lookup.kernel.kernel, shape, percent});
                state.SetLabel(swap_kernel_name(lookup.kernel.kernel));
            });
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
