// SPDX-License-Identifier: MIT
// The build's facts, apart from the seam's calls (platform.h): which
// platform this build is for, and the sizes, worker count, line end and
// command-line rules that follow from it.
//
// Keyed on one macro, which CMake sets (cmake/core_sources.cmake, from
// QUORVEX_PLATFORM): QUORVEX_PLATFORM_POSIX, QUORVEX_PLATFORM_WIN32 or
// QUORVEX_PLATFORM_DOS.  Two more are for test builds only: QUORVEX_SIZES_32
// gives a hosted build the DOS build's 32-bit sizes, and
// QUORVEX_TRANSFER_SIZE another chunk size (the small fuzz target, the DOS
// benchmark's variants), QUORVEX_PATH_BUFFER_SIZE another size of the
// path's buffer (the small fuzz target), and QUORVEX_REGION_CHUNKS the most chunks a region
// of the record of a cut run holds (the crash tests).
#ifndef QUORVEX_CONFIG_H
#define QUORVEX_CONFIG_H

#include <stdint.h>

#if defined(QUORVEX_PLATFORM_POSIX) + defined(QUORVEX_PLATFORM_WIN32) + \
        defined(QUORVEX_PLATFORM_DOS) != 1
#error "define exactly one of QUORVEX_PLATFORM_POSIX, _WIN32 and _DOS"
#endif

#if defined(QUORVEX_PLATFORM_DOS) && !defined(QUORVEX_SIZES_32)
#define QUORVEX_SIZES_32
#endif

// Positions and counts.  32-bit sizes (the DOS build) keep files below
// 4 GiB and move 32 KiB per chunk; the hosted builds count in 64 bits and
// move 64 KiB (POSIX) or 1 MiB (Windows).
#if defined(QUORVEX_SIZES_32)
typedef uint32_t FilePos;
typedef uint32_t SwapCount;
// 32 KiB: a whole number of clusters on every FAT disk up to 32 KiB
// clusters, so chunks start on cluster boundaries and DOS moves whole
// sectors straight between disk and buffer; and it leaves the data segment
// room to spare.
enum { kDefaultTransferSize = 32 * 1024 };
#else
typedef uint64_t FilePos;
typedef uint64_t SwapCount;
#if defined(QUORVEX_PLATFORM_WIN32)
// 2 MiB on Windows: each call costs more there than the copy of a 64 KiB
// chunk does (under Wine a run took 1.40 times a plain 64 KiB read and
// write loop with 64 KiB chunks, 1.22 with 1 MiB ones; docs/designs.md),
// and so does each chunk's record (with it, 256 MiB under Wine took 141 ms
// in 1 MiB chunks, 130 ms in 2 MiB ones, 135 ms in 4 MiB ones).
enum { kDefaultTransferSize = 2 * 1024 * 1024 };
#else
enum { kDefaultTransferSize = 64 * 1024 };
#endif
#endif
#if defined(QUORVEX_TRANSFER_SIZE)
enum { kTransferSize = QUORVEX_TRANSFER_SIZE };
#else
enum { kTransferSize = kDefaultTransferSize };
#endif

// The most workers the pass runs at once over a file of more than one span
// (see plat_worker_limit), and the chunks of a span, what a worker reads,
// looks up and writes back a turn.  POSIX: three workers, two reading,
// tagging and looking up their spans while the third writes its own back
// (the system writes to one file one writer at a time, and the reading
// side takes about twice the writing side's time), and spans of two chunks
// (128 KiB), whose bytes stay in the processor's cache from their read to
// their write and keep the run's memory below tr's.  Windows and DOS: one
// stream, a chunk a call.  So do test builds of DOS sizes.
// QUORVEX_SPAN_CHUNKS sets the span for test builds and the benchmark's
// variants.
#if defined(QUORVEX_PLATFORM_POSIX) && !defined(QUORVEX_SIZES_32)
enum { kMaxWorkers = 3 };
#if defined(QUORVEX_SPAN_CHUNKS)
enum { kSpanChunks = QUORVEX_SPAN_CHUNKS };
#else
enum { kSpanChunks = 2 };
#endif
#else
enum { kMaxWorkers = 1 };
enum { kSpanChunks = 1 };
#endif

// The record of a cut run (src/resume.h): the most bytes it holds, and the
// most chunks of a region, the part of the file that is flushed before the
// record moves past it.  POSIX keeps the record in an extended attribute,
// which ext4 holds in one 4 KiB block (3968 bytes leave room there for the
// block's header, the attribute's name and a small one of another's), and
// on a disk flushes per region of up to 8 MiB, each region's tags taken
// two regions ahead (a file in memory: each span its own region, tagged as
// it is read); Windows and DOS flush each chunk and tag it in the buffer
// just before it is written.
#if defined(QUORVEX_PLATFORM_POSIX) && !defined(QUORVEX_SIZES_32) && defined(QUORVEX_REGION_CHUNKS)
// Test builds: regions of a few small chunks, so that a small file holds many.
enum { kRecordCapacity = 3968 };
enum { kRegionChunksMost = QUORVEX_REGION_CHUNKS };
#elif defined(QUORVEX_PLATFORM_POSIX) && !defined(QUORVEX_SIZES_32)
enum { kRecordCapacity = 3968 };
enum { kRegionChunksMost = 128 };
#elif defined(QUORVEX_PLATFORM_WIN32)
// What a slot of the record's place holds (platform/record_slots.h).
enum { kRecordCapacity = 4084 };
enum { kRegionChunksMost = 1 };
#else
enum { kRecordCapacity = 1024 };
enum { kRegionChunksMost = 1 };
#endif
// The largest record a build reads: its own, and on POSIX and Windows also
// the other's, as big as a slot of the file beside they share (either
// finishes the other's cut run).
#if (defined(QUORVEX_PLATFORM_POSIX) && !defined(QUORVEX_SIZES_32)) || \
    defined(QUORVEX_PLATFORM_WIN32)
enum { kRecordReadCapacity = 4084 };
#else
enum { kRecordReadCapacity = kRecordCapacity };
#endif

// The table path's buffer: any path the system can hold with its
// terminating zero.  Windows: 32,767 UTF-16 units, each up to three bytes
// of UTF-8.  POSIX: 64 KiB, far past PATH_MAX, so that a path is refused as
// too long by the system, not cut.  DOS: a path of the 128-byte command
// tail or the environment's program path (DOS's own paths stop at 128
// bytes), with room to spare; the data segment has little.
#if defined(QUORVEX_PATH_BUFFER_SIZE)
enum { kPathBufferSize = QUORVEX_PATH_BUFFER_SIZE };
#elif defined(QUORVEX_PLATFORM_WIN32)
enum { kPathBufferSize = 32767 * 3 + 1 };
#elif defined(QUORVEX_PLATFORM_DOS)
enum { kPathBufferSize = 144 };
#else
enum { kPathBufferSize = 64 * 1024 };
#endif

// The table buffer: the table file's first 512 bytes (256 pairs).
enum { kTableBufferSize = 512 };

// Windows and DOS: "/?" asks for help too, and the default table replaces
// everything from the last "." of the program's whole path, as tables placed
// there have always been found; a line of text ends with CR LF.  POSIX: the
// program's file name has no extension as a rule, so only the file name's
// own one is replaced; a line ends with LF.
#if defined(QUORVEX_PLATFORM_POSIX)
enum { kDosLikePlatform = 0 };
#define QUORVEX_LINE_END "\n"
#else
enum { kDosLikePlatform = 1 };
#define QUORVEX_LINE_END "\r\n"
#endif

// The bytes of a file's identity (plat_file_id): POSIX, the device and
// inode numbers (8 bytes each); Windows, a 64-bit volume serial number and
// a 128-bit file ID; DOS, a canonical name as TRUENAME gives it (up to 127
// characters and the terminating zero).
#if defined(QUORVEX_PLATFORM_DOS)
enum { kFileIdBytes = 128 };
#elif defined(QUORVEX_PLATFORM_WIN32)
enum { kFileIdBytes = 24 };
#else
enum { kFileIdBytes = 16 };
#endif

// DOS keeps a file name to eight characters before the dot and cuts a
// longer one without a word (the table tool names its second table so).
// Its rename refuses a name that is taken, so plat_rename removes the old
// file first: a rename that fails after that leaves no file of that name
// (the table tool then keeps the new table under its temporary name).
#if defined(QUORVEX_PLATFORM_DOS)
enum { kEightDotThreeNames = 1 };
enum { kRenameInOneStep = 0 };
#else
enum { kEightDotThreeNames = 0 };
enum { kRenameInOneStep = 1 };
#endif

#endif
