/* Configuration of Firebird's client for x86_64-w64-mingw32.
 *
 * Firebird's Windows build takes its settings from autoconfig_msvc.h; the
 * MinGW compiler does not define the MSVC target macro that file keys on,
 * so give it that and reuse the rest: the client then sees the same
 * platform as the client that Firebird's own Windows packages ship.
 */
#ifndef MOVREL_FBCLIENT_MINGW_AUTOCONFIG_H
#define MOVREL_FBCLIENT_MINGW_AUTOCONFIG_H

#if !defined(__x86_64__)
#error "this configuration is for 64-bit Windows only"
#endif

#ifndef _M_AMD64
#define _M_AMD64 1
#endif

#include "autoconfig_msvc.h"

/* No zlib for the target: wire compression stays off (the server is asked
 * for none), as in a client built without it. */
#undef HAVE_ZLIB_H

#endif
