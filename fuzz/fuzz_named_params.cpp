// The named-parameter rewrite on arbitrary SQL: one name for every new '?', names made of
// name characters, nothing else changed, and nothing left for a second pass.
#include "db/named_parameters.h"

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
    // Each ":name" became one '?', and nothing else changed length: quotes, comments and
    // '?' already in the text are copied as they are.
    qsizetype nameChars = 0;
    for (const QString &n : names)
        nameChars += n.size();
    check(out.size() == sql.size() - nameChars);
    check(out.count(u'?') == sql.count(u'?') + names.size());
    // The rewrite leaves no parameter behind and builds none: a second pass finds nothing.
    QStringList again;
    check(RewriteNamedParameters(out, &again) == out);
    check(again.isEmpty());
    // Text without a colon has no parameters and stays as it is.
    if (!sql.contains(u':')) {
        check(names.isEmpty());
        check(out == sql);
    }
    return 0;
}
