// For the helper's tests only: a library that leaves a line in the file named by
// MOVREL_MARK as soon as anything loads it, and says which capabilities were in effect.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void movrelMark()
{
    const char *path = std::getenv("MOVREL_MARK");
    if (!path)
        return;
    char line[256] = "loaded CapEff: ?\n";
    if (FILE *status = std::fopen("/proc/self/status", "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, status))
            if (std::strncmp(buffer, "CapEff:", 7) == 0)
                std::snprintf(line, sizeof line, "loaded %s", buffer);
        std::fclose(status);
    }
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd >= 0) {
        (void)!write(fd, line, std::strlen(line));
        close(fd);
    }
}
