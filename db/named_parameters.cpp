/*
 * Copies the SQL one character at a time. Quoted text and comments pass through unchanged, and
 * each :name found elsewhere becomes '?'.
 */
#include "db/named_parameters.h"

QString RewriteNamedParameters(const QString &sql, QStringList *names)
{
    QString out;
    out.reserve(sql.size());
    const qsizetype n = sql.size();
    auto isNameStart = [](QChar c) { return c.isLetter() || c == u'_'; };
    auto isNameChar = [](QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$'; };
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql.at(i);
        if (c == u'\'' || c == u'"') {
            // Quoted literal or identifier; a doubled quote inside is just two quotes in a row.
            const qsizetype end = sql.indexOf(c, i + 1);
            // A quote with no closing partner copies the rest of the text unchanged.
            const qsizetype stop = end < 0 ? n : end + 1;
            out += QStringView(sql).mid(i, stop - i);
            i = stop;
        } else if (c == u'-' && i + 1 < n && sql.at(i + 1) == u'-') {
            const qsizetype end = sql.indexOf(u'\n', i);
            // The newline is not consumed here; the plain branch copies it on the next pass.
            const qsizetype stop = end < 0 ? n : end;
            out += QStringView(sql).mid(i, stop - i);
            i = stop;
        } else if (c == u'/' && i + 1 < n && sql.at(i + 1) == u'*') {
            const qsizetype end = sql.indexOf(QStringLiteral("*/"), i + 2);
            const qsizetype stop = end < 0 ? n : end + 2;
            out += QStringView(sql).mid(i, stop - i);
            i = stop;
        } else if (c == u':' && i + 1 < n && isNameStart(sql.at(i + 1))) {
            // A colon counts only before a letter or underscore, so a colon before a digit or a
            // space is copied as is; e.g. "a = :id AND b = ':x'" gives "a = ? AND b = ':x'" with
            // names [id].
            qsizetype j = i + 1;
            while (j < n && isNameChar(sql.at(j)))
                ++j;
            if (names)
                names->append(sql.mid(i + 1, j - i - 1));
            out += u'?';
            i = j;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}
