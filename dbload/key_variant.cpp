/*
 * Helpers for event loading. They parse a signed 64-bit integer, format a key's uid as two
 * zero-padded numbers, cut a uid and event codes out of fixed positions of an event line, and pick
 * the SQL texts of the eight-byte or six-byte key variant.
 */
#include "dbload/key_variant.h"
#include "base/movrel_error.h"
#include "link/hex.h"

#include <limits>

int64_t StrToInt64OrZero(QStringView text)
{
    // Empty text reads as 0, while a lone sign or any non-digit throws.
    if (text.isEmpty())
        return 0;
    qsizetype i = 0;
    const bool negative = text[0] == QLatin1Char('-');
    if (negative || text[0] == QLatin1Char('+'))
        ++i;
    if (i == text.size())
        throw MovrelError(QStringLiteral("Значение «%1» не является целым числом").arg(text));
    // Accumulate as a negative number so that the most negative value fits too.
    int64_t value = 0;
    const int64_t lowest = std::numeric_limits<int64_t>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            throw MovrelError(QStringLiteral("Значение «%1» не является целым числом").arg(text));
        const int digit = c - u'0';
        // Rejects a digit that would take value below the int64 minimum; the division rounds
        // toward zero, which here is the correct bound.
        if (value < (lowest + digit) / 10)
            throw MovrelError(QStringLiteral("Значение «%1» не является целым числом").arg(text));
        value = value * 10 - digit;
    }
    if (!negative) {
        // Without a minus, 9223372036854775808 reaches the minimum but has no positive
        // counterpart, so it is refused; with a minus it is returned as is.
        if (value == lowest)
            throw MovrelError(QStringLiteral("Значение «%1» не является целым числом").arg(text));
        value = -value;
    }
    return value;
}

namespace {
QString zeroPadded(int64_t value, int width)
{
    QString s = QString::number(value);
    if (s.size() < width)
        s.prepend(QString(width - s.size(), QLatin1Char('0')));
    return s;
}
} // namespace

QString FormatKeyNumber(QStringView uid)
{
    // Characters 6–7 give the first number and 8–11 the last, padded to 3 and 5 digits: 171 and
    // 4660 give 171-04660. A uid too short gives empty texts to HexToInt64.
    const int64_t first = HexToInt64(uid.size() > 6 ? uid.mid(6, 2) : QStringView());
    const int64_t last = HexToInt64(uid.size() > 8 ? uid.mid(8, 4) : QStringView());
    return zeroPadded(first, 3) + QLatin1Char('-') + zeroPadded(last, 5);
}

EventLineFields DeriveEventLineFields(QStringView line)
{
    // Positions beyond a short line give shorter or empty texts, read as HexToInt64 reads them.
    auto digits = [line](qsizetype from, qsizetype count) {
        return line.size() > from ? line.mid(from, count) : QStringView();
    };
    EventLineFields f;
    f.uid.reserve(12);
    // uid is six zeros followed by the six characters at line position 18, so it has 12 characters
    // at most.
    f.uid.append(QLatin1String("000000"));
    f.uid.append(digits(18, 6));
    f.keyValue = HexToInt64(f.uid);
    // evnh comes from the two characters at line position 24 and evn from those at 26.
    f.evnh = static_cast<int32_t>(HexToInt64(digits(24, 2)));
    f.evn = static_cast<int32_t>(HexToInt64(digits(26, 2)));
    return f;
}

const KeyVariantSql &SqlOf(KeyVariant variant)
{
    // The eight-byte variant matches a stored event by uid or ekey, reads key history by id, and
    // also inserts ekey and ekeyh.
    static const KeyVariantSql eightByte{
        QStringLiteral("SELECT * FROM fb_evn WHERE dvs=:dvs AND ((uid=:uid) OR (ekey=:ekey)) AND dt=:dt AND "
                       "evn=:evn AND evnh=:evnh"),
        QStringLiteral("SELECT usr FROM fb_key_h WHERE id=:st AND att<:chd ORDER by att DESC"),
        QStringLiteral("INSERT INTO fb_evn (dt,dvs,evn,evnh,uid,idh,usr,ekey,ekeyh) VALUES "
                       "(:dt,:dvs,:evn,:evnh,:uid,:idh,:usr,:ekey,:ekeyh)"),
    };
    static const KeyVariantSql sixByte{
        QStringLiteral("SELECT * FROM fb_evn WHERE dvs=:dvs AND uid=:uid AND dt=:dt AND evn=:evn AND evnh=:evnh"),
        QStringLiteral("SELECT usr FROM fb_key_h WHERE uid=:st AND att<:chd ORDER by att DESC"),
        QStringLiteral("INSERT INTO fb_evn (dt,dvs,evn,evnh,uid,idh,usr) VALUES (:dt,:dvs,:evn,:evnh,:uid,:idh,:usr)"),
    };
    // Any variant other than EightByte gets the six-byte texts.
    return variant == KeyVariant::EightByte ? eightByte : sixByte;
}
