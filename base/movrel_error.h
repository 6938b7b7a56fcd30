#pragma once
// The error that the program's own code raises: a text for the operator, in Russian where
// the program says it. The window shows it through the generic error report (app/errors.h).
#include <QString>
#include <stdexcept>

class MovrelError : public std::runtime_error {
public:
    explicit MovrelError(const QString &text) : std::runtime_error(text.toStdString()), m_text(text) {}
    const QString &text() const { return m_text; }

private:
    QString m_text;
};
