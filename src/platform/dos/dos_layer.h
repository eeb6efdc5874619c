// SPDX-License-Identifier: MIT
// What the files of the DOS layer share: DOS's codes, the layer's own
// reasons, and the calls more than one of them makes.  The layer is the
// DOS implementation of the platform seam, over INT 21h: the file calls
// (dos_files.cpp), the record of a cut run (dos_records.cpp), the output
// streams (dos_streams.cpp) and the process's start (dos_startup.cpp).
//
// Real mode, small model: DS = ES = SS is the one data segment, so a
// pointer's low 16 bits are the offset DOS wants in DS:DX or DS:SI
// (dos_offset, dos_gate.h).
#ifndef QUORVEX_DOS_LAYER_H
#define QUORVEX_DOS_LAYER_H

#include <stdint.h>

#include "platform/platform.h"

#include "dos_gate.h"

enum {
    kAccessRead = 0,
    kAccessReadWrite = 2,
    kLongOpen = 0x716C,
    kOpenExistingOnly = 0x0001,  // 716Ch action: open if it exists, else fail
    kNotSupported = 0x7100,
    kInvalidFunction = 0x0001,
    kAccessDenied = 0x0005,
    kInvalidHandle = 0x0006,
    kCriticalFailed = 0x0053,  // the call's critical error was answered Fail
    kFirstCriticalError = 0x0013,  // extended error of INT 24h code 0
    // Device information word (4400h).
    kDeviceBit = 0x80,
    kConsoleInputBit = 0x01,
    kConsoleOutputBit = 0x02,
    // File attributes (4300h).
    kReadOnlyAttribute = 0x01,
    kDirectoryAttribute = 0x10,
    kArchiveAttribute = 0x20,
};

// --- why a call failed ----------------------------------------------------
//
// Each failed file call records its reason at once, before anything else
// reaches DOS (a message printed through 40h, a device query), as DOS keeps
// only the latest error.  The reason is DOS's extended error code (59h,
// DOS 3.0 and later; on DOS 2 the code the call returned), the code of a
// critical error met during the call (extended error 13h onwards), or one
// of the layer's own for a failure DOS did not report, whose words are the
// tool's (platform/reasons.h).
enum {
    kDosCodeDevice = 0x100,  // a character device where a file is rewritten
    kDosCodeReadOnly,        // the read-only attribute
    kDosCodeDirectory,       // a directory where a file is opened
    kDosCodeDiskFull,        // a write stored fewer bytes than it was given
    kDosCodeMisplaced,       // a seek ended somewhere else than asked
    kDosCodeSizeChanged,     // the file's size moved before a write-back
    kDosCodeHoldsMore,       // a byte lies past the size DOS reports
    kDosCodesEnd
};

// The reason of the latest failed file call (dos_files.cpp).
extern uint16_t dos_reason_code;

// Whether the DOS version is at least major.minor.
bool dos_at_least(uint8_t major, uint8_t minor);

// Records why the call just made failed; `returned` is the AX it gave.
void dos_note_failure(uint16_t returned);

// A file call: INT 21h with the reason recorded when it fails, also when
// it met a critical error DOS reported as done.
bool dos_file_call(DosRegs* r);

// Opens an existing file in compatibility sharing mode, never creating or
// truncating it (716Ch where the system offers it, else 3Dh).
int dos_open(const char* path, uint16_t access);

// IOCTL 4400h: the device information word of a handle.
bool dos_device_info(int handle, uint16_t* info);

// After an open refused with "access denied": the attributes tell whether
// a directory or the read-only attribute was the cause.
void dos_explain_access_denied(const char* path);

// One read (into `in`) or write (from `out`) at `position`, seeking only
// where the handle's recorded place differs (known null: seeks every time).
int32_t dos_transfer_at(int handle, bool* known, FilePos* at, FilePos position, void* in,
                        const void* out, uint32_t count);

// Closes a handle the layer no longer needs; a refusal leaves it open.
void dos_close_spare(int handle);

// Puts what was written through `handle` on the disk.
bool dos_commit(int handle);

// The record file (dos_records.cpp): closed with the input it belongs to,
// and closed whatever it belongs to.
void dos_close_record_of(int input);
void dos_close_record_file();

// The file calls' state at the process's start (dos_files.cpp): no file
// open yet.
void dos_files_start();

#endif
