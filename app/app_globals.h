/*
 * Picks the window caption from the key variant; eight-byte keys get their own.
 */
#pragma once
#include "base/values.h"

#include <QString>

inline QString WindowCaption(KeyVariant v)
{
    return v == KeyVariant::EightByte ? QStringLiteral("Movrel v2.6 (8byte)") : QStringLiteral("Movrel v2.5");
}
