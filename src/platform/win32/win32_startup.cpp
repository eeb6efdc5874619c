// SPDX-License-Identifier: MIT
// The start of the Windows build's processes: wmain, with the arguments
// converted from UTF-16 to UTF-8 and the standard streams made safe before
// program_main runs; Ctrl-C and Ctrl-Break, whose handler the image's TLS
// callback installs; the stack guard and its failure routine; and the
// program's own path and the clock.
#include "win32_layer.h"

// No wildcard expansion of the arguments: the start-up only splits the
// command line (blanks and tabs, double quotes, backslash before a quote).
extern "C" int _dowildcard;
int _dowildcard = 0;

using namespace win32_layer;

namespace win32_layer {

// ---- Text conversion ------------------------------------------------------

// UTF-16 to UTF-8 (a lone surrogate as its own three bytes).  Stores the
// zero-terminated result in `out`; false when it does not fit.
bool utf16_to_utf8(const wchar_t* in, char* out, uint32_t capacity)
{
    uint32_t used = 0;
    for (uint32_t i = 0; in[i] != 0; ++i) {
        uint32_t c = static_cast<uint16_t>(in[i]);
        uint32_t next = static_cast<uint16_t>(in[i + 1]);
        if (c >= 0xD800 && c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
            ++i;
        }
        uint8_t bytes[4];
        uint32_t length;
        if (c < 0x80) {
            bytes[0] = static_cast<uint8_t>(c);
            length = 1;
        } else if (c < 0x800) {
            bytes[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
            bytes[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
            length = 2;
        } else if (c < 0x10000) {
            bytes[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
            bytes[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
            length = 3;
        } else {
            bytes[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
            bytes[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
            length = 4;
        }
        if (used + length >= capacity)
            return false;
        for (uint32_t k = 0; k < length; ++k)
            out[used++] = static_cast<char>(bytes[k]);
    }
    if (used >= capacity)
        return false;
    out[used] = '\0';
    return true;
}

}  // namespace win32_layer

namespace {

// Called before any file is opened.  A standard handle that names nothing
// (a process may be started with a stale value) is dropped then, so that a
// file opened later under the same value can never receive the text.
void start_output(Output* output, DWORD which)
{
    HANDLE os = GetStdHandle(which);
    SetLastError(NO_ERROR);
    if (os != nullptr && os != INVALID_HANDLE_VALUE && GetFileType(os) == FILE_TYPE_UNKNOWN &&
        GetLastError() != NO_ERROR)
        os = nullptr;
    output->os = os == INVALID_HANDLE_VALUE ? nullptr : os;
    DWORD mode = 0;
    output->console = output->os != nullptr && GetConsoleMode(output->os, &mode) != 0;
    output->held_count = 0;
}

// ---- Arguments ------------------------------------------------------------

// A command line holds at most 32,767 units, so at most 16,384 arguments
// (each takes one unit and a blank), each converted with its zero.
enum { kMaxArguments = 16384 + 1 };
enum { kArgumentBytes = kWidePathUnits * kUtf8PerUnit + kMaxArguments };

const char* arguments[kMaxArguments];
char argument_bytes[kArgumentBytes];

// The arguments as UTF-8.  Entries beyond what the command line can hold
// (none) would be empty; entry 0 is never read as a path (the module file
// name is), so nothing that matters can be cut.
void convert_arguments(int argc, wchar_t** argv)
{
    uint32_t used = 0;
    for (int i = 0; i < argc && i < kMaxArguments; ++i) {
        char* at = argument_bytes + used;
        if (!utf16_to_utf8(argv[i], at, kArgumentBytes - used)) {
            arguments[i] = "";
            continue;
        }
        arguments[i] = at;
        while (argument_bytes[used] != '\0')
            ++used;
        ++used;
    }
}

}  // namespace

const char* plat_self_path(const char* /*argv0*/)
{
    static wchar_t module[kWidePathUnits];
    static wchar_t long_module[kWidePathUnits];
    static char path[kWidePathUnits * kUtf8PerUnit + 1];
    DWORD length = GetModuleFileNameW(nullptr, module, kWidePathUnits);
    // A name that fills the buffer was cut off, and is not a path.
    if (length == 0 || length >= kWidePathUnits)
        return nullptr;
    module[length] = 0;
    // Started from a share, Wine names the module "UNC\server\share\...":
    // that is the share's path "\\server\share\...".
    if (starts_with(module, L"UNC\\")) {
        module[0] = L'\\';
        module[1] = L'\\';
        for (DWORD i = 4; i <= length; ++i)
            module[i - 2] = module[i];
    }
    // Started by a short (8.3) name, the module's name is that short form;
    // the default table lies beside the long one, and the usage names it.
    // Where the long form cannot be told (a folder that may not be listed),
    // the module's name serves as it is.
    const wchar_t* name = module;
    DWORD long_length = GetLongPathNameW(module, long_module, kWidePathUnits);
    if (long_length > 0 && long_length < kWidePathUnits)
        name = long_module;
    if (!utf16_to_utf8(name, path, sizeof path))
        return nullptr;
    return path;
}

uint32_t plat_millis()
{
    return GetTickCount();
}

bool plat_interrupted()
{
    return false;
}

// Stack protection without libssp, whose canary set-up would add ADVAPI32
// to the imports and fall back to a fixed guard when it cannot have it: the
// compiler's checks use this guard word and end the process through
// __stack_chk_fail when a frame's copy was overwritten.  The guard is drawn
// at start, before any protected function runs, from what changes from run
// to run.
extern "C" {
uintptr_t __stack_chk_guard = 0x2f8a91c3u;

[[noreturn]] void __stack_chk_fail(void)
{
    // STATUS_STACK_BUFFER_OVERRUN, as Windows' own checks end such a process.
    TerminateProcess(GetCurrentProcess(), 0xC0000409u);
    for (;;) {
    }
}

// The image's own header, where the loader placed it (the linker's name).
extern IMAGE_DOS_HEADER __ImageBase;
}

namespace {

// One value into the guard's state: splitmix64's step and finaliser, so
// that every bit of every value reaches every bit of the state.
__attribute__((no_stack_protector)) uint64_t mix_into(uint64_t state, uint64_t value)
{
    uint64_t x = (state ^ value) + 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// What Windows' own C run time mixes for its security cookie (the system
// time as a file time, the process and thread ids, the tick count, the
// performance counter), and the processor's time-stamp counter and the
// places ASLR gives the image and the stack.  No call to the system's
// random source: loading bcrypt.dll for it cost more than the rest of the
// start.  The guard is no secret from whoever can watch the process start;
// it keeps an overrun that the input drives from rewriting a frame's copy
// unseen, and it differs in every run.
__attribute__((no_stack_protector)) void draw_stack_guard()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    LARGE_INTEGER counter;
    counter.QuadPart = 0;
    QueryPerformanceCounter(&counter);
    volatile int here = 0;
    uint64_t state = 0;
    state = mix_into(state, (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    state = mix_into(state, GetCurrentProcessId());
    state = mix_into(state, GetCurrentThreadId());
    state = mix_into(state, GetTickCount());
    state = mix_into(state, static_cast<uint64_t>(counter.QuadPart));
    state = mix_into(state, __builtin_ia32_rdtsc());
    state = mix_into(state, reinterpret_cast<uintptr_t>(&__ImageBase));
    state = mix_into(state, reinterpret_cast<uintptr_t>(&here));
    uintptr_t guard = static_cast<uintptr_t>(state ^ (state >> 32));
    // A guard of zero is what a plain overwrite with zeros would match.
    if (guard == 0)
        guard = 0x2f8a91c3u;
    __stack_chk_guard = guard;
}

// Ctrl-C and Ctrl-Break end the run at once, with the status Windows gives
// a process its console interrupted (Wine's own handler would end it with
// 0).  Under Wine a SIGINT comes here as Ctrl-C.  Other events go to the
// system's handler.
BOOL WINAPI on_console_event(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return FALSE;
}

bool console_handler_in = false;

// The handler goes in before the C run time's start-up and before any other
// code of the program: from the image's TLS callback, which the loader calls
// once the DLLs are set up, while it still holds its lock.  An interrupt's
// handlers run on a thread of their own, which cannot start before the
// loader lets go of that lock; so once the system can deliver an interrupt
// at all, it finds this handler and not the default one (which under Wine
// ends the process with status 0).
__attribute__((no_stack_protector)) void NTAPI on_image_start(PVOID, DWORD reason, PVOID)
{
    if (reason == DLL_PROCESS_ATTACH && !console_handler_in)
        console_handler_in = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

}  // namespace

// The loader calls the entries of the .CRT$XL* sections in name order; the
// C run time's own are .CRT$XLC and later.
extern "C" __attribute__((section(".CRT$XLB"), used))
const PIMAGE_TLS_CALLBACK quorvex_image_start = on_image_start;

__attribute__((no_stack_protector)) int wmain(int argc, wchar_t** argv)
{
    draw_stack_guard();
    // Without the handler an interrupt would end the run with Wine's status
    // 0; a process that cannot have it is no worse off than before.  It is
    // in already unless the system called no TLS callback.
    if (!console_handler_in)
        console_handler_in = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
    // A missing disk or similar makes the open fail instead of raising a
    // message box that waits for someone to click it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    start_output(&outputs[0], STD_OUTPUT_HANDLE);
    start_output(&outputs[1], STD_ERROR_HANDLE);
    convert_arguments(argc, argv);
    int status = program_main(argc, arguments);
    finish_output(&outputs[0]);
    finish_output(&outputs[1]);
    return status;
}
