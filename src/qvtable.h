// SPDX-License-Identifier: MIT
// The table tool qvtable: writes .cxm tables from two sets of bytes, as
// pairs or as a one-way recoding (a map), and describes any table.  Its
// sets are read by qvtable_sets, its maps made tables by qvtable_perm, and
// its tables written by qvtable_write; qvtable.cpp holds the commands.
#ifndef QUORVEX_QVTABLE_H
#define QUORVEX_QVTABLE_H

#include <stdint.h>

#include "platform/platform.h"
#include "qvtable_perm.h"
#include "qvtable_sets.h"
#include "qvtable_write.h"
#include "swap_table.h"

// Exit statuses.  6 to 10 are those of quorvex itself for a table that
// `show` cannot describe (outcomes.h), so that both tell the same.
enum QvtableStatus {
    kQvDone = 0,
    kQvUsage = 2,       // no or unknown command, wrong argument count
    kQvBadSet = 3,      // a set that cannot be read: bad escape, range backwards
    kQvUnequal = 4,     // sets of unequal length, or empty
    kQvTooLong = 5,     // a set of more than 256 bytes
    kQvMerge = 11,      // a map in which two bytes would become one
    kQvSplit = 12,      // a map in which one byte would become two
    kQvExists = 13,     // the table file exists already (and no --force)
    kQvWrite = 14,      // a table file could not be created or written, or is a folder
    kQvNoChange = 15,   // a map that changes no byte
    kQvLineCut = 16,    // the command line may have been cut short (DOS)
    kQvSharedByte = 17, // pairs in which a byte is in two pairs
    kQvBadBracket = 18, // a bracket form that cannot be read: [:foo:], [=ab=], [c*1x]
    kQvMisplaced = 19,  // a bracket form where tr takes none: [c*] in SET1, a class in SET2
};

#endif
