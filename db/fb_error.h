#pragma once
// A database error: the client library's formatted text, and its status codes kept so that
// callers can classify by code (e.g. lock conflict 335544345), never by text.
#include "base/movrel_error.h"

#include <QString>
#include <vector>

class FbError : public MovrelError {
public:
    FbError(const QString &text, std::vector<long> codes = {})
        : MovrelError(text, EngineDetail(text, codes)), m_codes(std::move(codes))
    {
    }
    // "Firebird: <the engine's text> [<codes>]", what the box's details and stderr show.
    static QString EngineDetail(const QString &text, const std::vector<long> &codes);
    const std::vector<long> &codes() const { return m_codes; }
    bool hasCode(long code) const;
    // The engine says the attachment is gone: ended by an administrator, the database or the
    // server shut down, the network broken.
    bool connectionLost() const;

private:
    std::vector<long> m_codes;
};
