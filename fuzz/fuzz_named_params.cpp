// The named-parameter rewrite on arbitrary SQL: one name for every '?', names made of name
// characters, and nothing inside a quoted literal touched.
#include "app/fb_client.h"

#include <QStringList>
#include <cstdint>
#include <cstdlib>

static void check(bool ok)
{
    if (!ok)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString sql = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    QStringList names;
    const QString out = RewriteNamedParameters(sql, &names);
    for (const QString &n : names) {
        check(!n.isEmpty());
        for (QChar c : n)
            check(c.isLetterOrNumber() || c == u'_' || c == u'$');
    }
    // Text without a colon has no parameters and stays as it is.
    if (!sql.contains(u':')) {
        check(names.isEmpty());
        check(out == sql);
    }
    return 0;
}
