#pragma once
// The error that the program's own code raises: a text for the operator, in Russian where
// the program says it. The window shows it through the generic error report (app/message_boxes.h).
#include <QString>
#include <stdexcept>

class MovrelError : public std::runtime_error {
public:
    // `detail`: the database engine's or the system's own words, when the text is ours.
    explicit MovrelError(const QString &text, const QString &detail = QString())
        : std::runtime_error(text.toStdString()), m_text(text), m_detail(detail)
    {
    }
    const QString &text() const { return m_text; }
    const QString &detail() const { return m_detail; }

private:
    QString m_text;
    QString m_detail;
};

// The text the generic error report shows: the error's text, plus "." when its last
// character sorts after ".".
inline QString ErrorReportText(const QString &text)
{
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        return text + QLatin1Char('.');
    return text;
}

// The operator's text of any error: a MovrelError's own text, else the library's words.
inline QString ErrorTextOf(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const MovrelError *>(&error))
        return own->text();
    return QString::fromLocal8Bit(error.what());
}
