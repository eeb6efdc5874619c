// SPDX-License-Identifier: MIT
// The two output streams of the DOS layer (platform.h), over INT 21h.
#include "platform/platform.h"

#include "dos_layer.h"

bool plat_write_stream(int stream, const char* bytes, uint32_t count)
{
    // Through dos_call, not dos_file_call: a message leaves the recorded
    // reason as it is.
    while (count > 0) {
        DosRegs r = {0x4000, static_cast<uint16_t>(stream), static_cast<uint16_t>(count),
                     dos_offset(bytes), 0, 0};
        if (!dos_call(&r) || r.ax == 0)
            return false;
        bytes += r.ax;
        count -= r.ax;
    }
    return true;
}

bool plat_is_terminal(int stream)
{
    // The console only: a device whose information word marks it as the
    // standard input or output device.  AUX, PRN, NUL and a driver's
    // devices are devices too, but a progress line has no place there.
    uint16_t info = 0;
    return dos_device_info(stream, &info) && (info & kDeviceBit) != 0 &&
           (info & (kConsoleInputBit | kConsoleOutputBit)) != 0;
}
