/*
 * Turns a client-library status into FbError, carrying both the formatted message (decoded and
 * trimmed) and the engine codes it lists.
 */
#include "db/status.h"

#include "db/fb_error.h"
#include "db/win1251.h"

#include <algorithm>

using namespace Firebird;

void FbStatus::raise(FbClientLibrary *lib, IStatus *status)
{
    char buffer[4096];
    const unsigned n = lib->util()->formatStatus(buffer, sizeof buffer - 1, status);
    // Terminates within the buffer even when the reported length reaches its end.
    buffer[std::min<unsigned>(n, sizeof buffer - 1)] = 0;
    throw FbError(DecodeClientText(QByteArray(buffer)).trimmed(), codes(status));
}

std::vector<long> FbStatus::codes(IStatus *status)
{
    std::vector<long> codes;
    const intptr_t *v = status->getErrors();
    // A cstring argument takes two slots, its length and pointer; any other non-gds tag takes one.
    while (v && *v != isc_arg_end) {
        const intptr_t tag = *v++;
        if (tag == isc_arg_gds)
            codes.push_back(long(*v++));
        else if (tag == isc_arg_cstring)
            v += 2;
        else
            ++v;
    }
    return codes;
}
