/*
 * Looks up an error's codes and gives the database object an empty private part.
 */
#include "app/fb_client.h"

#include <algorithm>

bool FbError::hasCode(long code) const
{
    return std::find(m_codes.begin(), m_codes.end(), code) != m_codes.end();
}

struct FbDatabase::Impl {};
FbDatabase::FbDatabase() : d(std::make_unique<Impl>()) {}
FbDatabase::~FbDatabase() = default;
