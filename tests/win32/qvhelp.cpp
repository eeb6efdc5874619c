// SPDX-License-Identifier: MIT
// Test helper for the Windows build, run under Wine.
//
//   qvhelp CONTROL-FILE [-r FILE | -w FILE | -n | -s]...
//   qvhelp --acp
//   qvhelp --short PATH
//
// CONTROL-FILE holds, in UTF-16LE, the Windows path of the program to start
// on its first line and, after that line's LF, the command line to give it
// unit for unit, so the start-up's own splitting of that line is what the
// program sees, and names in any script (a lone surrogate included) reach it
// as typed (the helper starts it through the wide calls).  Each FILE is
// opened as another process would (-r for reading, -w for writing, both
// sharing reading and writing with others) and held open while the program
// runs.  With -n the program starts with none of the three standard
// handles.  Otherwise the program writes to the helper's standard output;
// the helper waits for it and ends with its exit status; with -s it also
// prints that status in full, as GetExitCodeProcess gives it, on standard
// error ("exit 0xC000013A").  A Ctrl-C on the console the two share does not
// end the helper: it waits on and reports how the program ended.  The
// helper's own failures go to stderr with status 255.
//
// --acp prints the ANSI code page the system runs under (GetACP); --short
// the short (8.3) form of PATH (GetShortPathNameW), in UTF-8.
// Without arguments it prints its usage and ends with status 2.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

wchar_t control[2 * 32768 + 2];
wchar_t* program;
wchar_t* command_line;

void say(DWORD which, const char* text)
{
    DWORD length = 0;
    while (text[length] != '\0')
        ++length;
    DWORD written = 0;
    WriteFile(GetStdHandle(which), text, length, &written, nullptr);
}

int fail(const char* what)
{
    say(STD_ERROR_HANDLE, "qvhelp: ");
    say(STD_ERROR_HANDLE, what);
    say(STD_ERROR_HANDLE, "\r\n");
    return 255;
}

bool read_control(const wchar_t* path)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD got = 0;
    BOOL ok = ReadFile(file, control, sizeof control - sizeof control[0], &got, nullptr);
    CloseHandle(file);
    control[got / sizeof control[0]] = 0;
    if (!ok || got % sizeof control[0] != 0)
        return false;
    wchar_t* line_end = control;
    while (*line_end != 0 && *line_end != L'\n')
        ++line_end;
    if (*line_end != L'\n' || line_end == control)
        return false;
    *line_end = 0;
    program = control;
    command_line = line_end + 1;
    return true;
}

int print_short(const wchar_t* path)
{
    static wchar_t short_path[32768];
    static char text[3 * 32768];
    DWORD length = GetShortPathNameW(path, short_path, 32768);
    if (length == 0 || length >= 32768)
        return fail("no short form of the path");
    if (WideCharToMultiByte(CP_UTF8, 0, short_path, -1, text, sizeof text, nullptr, nullptr) == 0)
        return fail("the short form does not convert");
    say(STD_OUTPUT_HANDLE, text);
    say(STD_OUTPUT_HANDLE, "\r\n");
    return 0;
}

void inherit(DWORD which)
{
    HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

BOOL WINAPI outlive_interrupt(DWORD event)
{
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

void print_exit(DWORD status)
{
    const char* hex = "0123456789ABCDEF";
    char text[] = "exit 0x00000000\r\n";
    for (int k = 0; k < 8; ++k)
        text[7 + k] = hex[(status >> (28 - 4 * k)) & 15];
    say(STD_ERROR_HANDLE, text);
}

void print_number(unsigned value)
{
    char digits[16];
    int used = 15;
    digits[used] = '\0';
    do {
        digits[--used] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    say(STD_OUTPUT_HANDLE, digits + used);
    say(STD_OUTPUT_HANDLE, "\r\n");
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc == 2 && lstrcmpW(argv[1], L"--acp") == 0) {
        print_number(GetACP());
        return 0;
    }
    if (argc == 3 && lstrcmpW(argv[1], L"--short") == 0)
        return print_short(argv[2]);
    if (argc < 2) {
        say(STD_OUTPUT_HANDLE, "usage: qvhelp CONTROL-FILE [-r FILE | -w FILE | -n | -s]...\r\n");
        return 2;
    }
    if (!read_control(argv[1]))
        return fail("cannot read the program and command line from the control file");

    // The held handles are not inheritable, so the child does not get them.
    bool no_standard_handles = false;
    bool show_exit = false;
    for (int i = 2; i < argc; ++i) {
        if (lstrcmpW(argv[i], L"-n") == 0) {
            no_standard_handles = true;
            continue;
        }
        if (lstrcmpW(argv[i], L"-s") == 0) {
            show_exit = true;
            continue;
        }
        DWORD access;
        if (lstrcmpW(argv[i], L"-r") == 0)
            access = GENERIC_READ;
        else if (lstrcmpW(argv[i], L"-w") == 0)
            access = GENERIC_WRITE;
        else
            return fail("unknown option");
        if (++i == argc)
            return fail("a file to hold is missing");
        HANDLE held = CreateFileW(argv[i], access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (held == INVALID_HANDLE_VALUE)
            return fail("cannot hold a file open");
    }

    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    DWORD flags = 0;
    if (no_standard_handles) {
        // No console either, so none can stand in for the missing handles.
        flags = DETACHED_PROCESS;
    } else {
        inherit(STD_INPUT_HANDLE);
        inherit(STD_OUTPUT_HANDLE);
        inherit(STD_ERROR_HANDLE);
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    if (!SetConsoleCtrlHandler(outlive_interrupt, TRUE))
        return fail("cannot set a console control handler");
    PROCESS_INFORMATION child;
    if (!CreateProcessW(program, command_line, nullptr, nullptr, !no_standard_handles, flags,
                        nullptr, nullptr, &startup, &child))
        return fail("cannot start the program");
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 255;
    if (!GetExitCodeProcess(child.hProcess, &status))
        return fail("no exit code of the program");
    if (show_exit)
        print_exit(status);
    return static_cast<int>(status);
}
