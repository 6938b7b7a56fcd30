#pragma once
// The widget-free part of the loading run: what is taken from one EventList line, how a
// key is written for the key history of the six-byte key programs, and the SQL of both
// key variants. The run itself is TForm1::Button5Click (dbload/load_run.cpp).
#include "base/program_variant.h"

#include <QString>
#include <QStringView>
#include <cstdint>

// The empty text gives 0; otherwise an optionally signed decimal integer within 64 bits.
// Anything else (blanks included) raises MovrelError: the key history holds a user that
// cannot be stored.
int64_t StrToInt64OrZero(QStringView text);

// Six-byte key programs search the key history by the key written as "NNN-NNNNN": the
// decimal first byte of the key number and its last two bytes (0000000A1B2C -> 010-06956).
// Digits 7-8 and 9-12 are taken where they exist; a uid cut short by a short EventList
// line reads its missing digits as HexToInt64 reads a shorter text (none gives 0), so
// "0000000A1B" gives 010-00027 and "000000" gives 000-00000.
QString FormatKeyNumber(QStringView uid);

// Key number 000000: nobody holds it, the key history is not asked.
inline const QString &NoKeyUid()
{
    static const QString uid = QStringLiteral("000000000000");
    return uid;
}

// What the loading run stores of one EventList line besides its time.
struct EventLineFields {
    QString uid;         // "000000" + digits 19-24
    int64_t keyValue;    // HexToInt64(uid): the 24-bit key number
    int32_t evnh;        // digits 25-26
    int32_t evn;         // digits 27-28
    QString eightByteKeyText() const { return QStringLiteral("0000") + uid; } // ekeyh
};
EventLineFields DeriveEventLineFields(QStringView line);

// The three statements of a key variant, each bound by parameter name.
struct KeyVariantSql {
    QString duplicateQuery; // dvs, uid, dt, evn, evnh (+ ekey)
    QString keyHolderQuery; // st, chd
    QString insert;         // dt, dvs, evn, evnh, uid, idh, usr (+ ekey, ekeyh)
};
const KeyVariantSql &SqlOf(KeyVariant variant);
