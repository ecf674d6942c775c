/* ProcessThreads: the number of this process's threads, read from
 * /proc/self/task, for the tests that check a participant starts or leaves
 * no thread. Threads: any. */
#ifndef TESTS_PRESENTATION_PROCESSTHREADS_H
#define TESTS_PRESENTATION_PROCESSTHREADS_H

#include <dirent.h>

/* Returns: the thread count, or -1 when it cannot be read. */
inline int processThreadCount()
{
    int n = 0;
    DIR *dir = opendir("/proc/self/task");
    if (dir == nullptr) return -1;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(dir);
    return n;
}

#endif
