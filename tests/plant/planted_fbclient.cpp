// Stands in for a client library that someone left in lib/ under the folder the program is
// started from. Loading it is enough to run its code: it leaves a marker file behind.
#include <cstdio>
#include <cstdlib>

__attribute__((constructor)) static void planted()
{
    if (const char *marker = std::getenv("MOVREL_PLANTED_MARKER")) {
        if (FILE *f = std::fopen(marker, "w")) {
            std::fputs("loaded\n", f);
            std::fclose(f);
        }
    }
}

extern "C" void *fb_get_master_interface()
{
    return nullptr;
}
