// SPDX-License-Identifier: MIT
// Test helper for the Windows build, run under Wine.
//
//   qvhelp EXE CMDLINE-FILE [-r FILE | -w FILE]...
//
// Opens each FILE as another process would (-r for reading, -w for writing,
// both sharing reading and writing with others) and holds it open while it
// starts EXE with the command line read byte for byte from CMDLINE-FILE, so
// the start-up's own splitting of that line is what the program sees.  The
// child writes to the helper's standard output; the helper waits for it and
// ends with its exit status.  The helper's own failures go to stderr with
// status 255.  Without arguments it prints its usage and ends with status 2.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

char command_line[32768];

void say(DWORD which, const char* text)
{
    DWORD length = 0;
    while (text[length] != '\0')
        ++length;
    DWORD written = 0;
    WriteFile(GetStdHandle(which), text, length, &written, nullptr);
}

int fail(const char* what, const char* name)
{
    say(STD_ERROR_HANDLE, "qvhelp: ");
    say(STD_ERROR_HANDLE, what);
    say(STD_ERROR_HANDLE, name);
    say(STD_ERROR_HANDLE, "\r\n");
    return 255;
}

bool read_command_line(const char* path)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD got = 0;
    BOOL ok = ReadFile(file, command_line, sizeof command_line - 1, &got, nullptr);
    CloseHandle(file);
    command_line[got] = '\0';
    return ok != 0;
}

void inherit(DWORD which)
{
    HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc % 2 != 1) {
        say(STD_OUTPUT_HANDLE, "usage: qvhelp EXE CMDLINE-FILE [-r FILE | -w FILE]...\r\n");
        return 2;
    }
    if (!read_command_line(argv[2]))
        return fail("cannot read the command line from ", argv[2]);

    // The held handles are not inheritable, so the child does not get them.
    for (int i = 3; i + 1 < argc; i += 2) {
        DWORD access;
        if (lstrcmpA(argv[i], "-r") == 0)
            access = GENERIC_READ;
        else if (lstrcmpA(argv[i], "-w") == 0)
            access = GENERIC_WRITE;
        else
            return fail("unknown option ", argv[i]);
        HANDLE held = CreateFileA(argv[i + 1], access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (held == INVALID_HANDLE_VALUE)
            return fail("cannot hold open ", argv[i + 1]);
    }

    inherit(STD_INPUT_HANDLE);
    inherit(STD_OUTPUT_HANDLE);
    inherit(STD_ERROR_HANDLE);
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child;
    if (!CreateProcessA(argv[1], command_line, nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &child))
        return fail("cannot start ", argv[1]);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 255;
    GetExitCodeProcess(child.hProcess, &status);
    return static_cast<int>(status);
}
