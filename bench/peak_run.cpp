// SPDX-License-Identifier: MIT
// peak_run, for bench/compare.py: runs one program and prints the peak
// resident memory of that process in KiB, as the system counts it at its
// end.  A process keeps the peak of the one it was started from across
// exec, so the program is started from this small one, not from the
// script's interpreter.
//
//   peak_run [-i IN] [-o OUT] PROGRAM [ARGUMENTS]
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    const char* in = "/dev/null";
    const char* out = "/dev/null";
    int first = 1;
    while (first + 1 < argc && (strcmp(argv[first], "-i") == 0 || strcmp(argv[first], "-o") == 0)) {
        if (argv[first][1] == 'i')
            in = argv[first + 1];
        else
            out = argv[first + 1];
        first += 2;
    }
    if (first >= argc) {
        fputs("usage: peak_run [-i IN] [-o OUT] PROGRAM [ARGUMENTS]\n", stderr);
        return 2;
    }
    pid_t child = fork();
    if (child < 0)
        return 3;
    if (child == 0) {
        int from = open(in, O_RDONLY);
        int to = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (from < 0 || to < 0 || dup2(from, 0) < 0 || dup2(to, 1) < 0)
            _exit(126);
        execv(argv[first], argv + first);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child)
        return 3;
    printf("%ld\n", usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
