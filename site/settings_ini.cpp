#include "site/settings_ini.h"
#include "base/cp1251.h"
#include "base/movrel_error.h"

#include <QFile>
#include <algorithm>
#include <array>
#include <vector>

namespace {

// A line refers into the file's bytes (QByteArray::fromRawData) until it is changed; the
// content it was split from outlives it.
struct Line {
    QByteArray text; // without its line ending
    QByteArray eol;  // "\r\n", "\n", "\r" or empty on the last line
};

// A file is read as UTF-8 when it is valid UTF-8, else as the Windows Cyrillic code page
// (a settings.ini copied from a Windows installation). Writes keep the file's encoding.
struct Codec {
    bool utf8 = true;
    // Each line is decoded on its own; QString::fromUtf8 drops a byte-order mark opening it.
    QString decode(const QByteArray &bytes) const
    {
        if (utf8)
            return QString::fromUtf8(bytes);
        return Cp1251::decode(bytes);
    }
    QByteArray encode(const QString &text) const
    {
        return utf8 ? text.toUtf8() : Cp1251::encode(text);
    }
};

Codec DetectCodec(const QByteArray &content)
{
    const QByteArray body = content.startsWith("\xEF\xBB\xBF") ? content.mid(3) : content;
    return Codec{QString::fromUtf8(body).toUtf8() == body};
}

std::vector<Line> SplitLines(const QByteArray &content)
{
    std::vector<Line> lines;
    lines.reserve(size_t(content.count('\n')) + 1);
    qsizetype start = 0;
    const qsizetype n = content.size();
    while (start < n) {
        qsizetype i = start;
        while (i < n && content[i] != '\n' && content[i] != '\r')
            ++i;
        Line line;
        line.text = QByteArray::fromRawData(content.constData() + start, i - start);
        if (i < n) {
            const qsizetype eolLength = (content[i] == '\r' && i + 1 < n && content[i + 1] == '\n') ? 2 : 1;
            line.eol = QByteArray::fromRawData(content.constData() + i, eolLength);
            i += eolLength;
        }
        lines.push_back(line);
        start = i;
    }
    return lines;
}

bool IsComment(const QString &trimmed)
{
    return trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#'));
}

// The section name of a "[name]" line, or a null text for any other line.
QString SectionName(const QString &trimmed)
{
    if (!trimmed.startsWith(QLatin1Char('[')))
        return QString();
    const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
    QString name = trimmed.mid(1, close < 0 ? -1 : close - 1).trimmed();
    if (name.isNull())
        name = QLatin1String("");
    return name;
}

// Where a key lives in the file: the first section of that name, and the first line of
// the key in it. -1 where missing; `sectionEnd` is the line after the section's last entry.
struct Location {
    int sectionLine = -1;
    int sectionEnd = -1;
    int keyLine = -1;
};

Location Find(const std::vector<Line> &lines, const Codec &codec, const QString &section, const QString &key,
              QString *value)
{
    Location loc;
    bool inSection = false;
    for (int i = 0; i < int(lines.size()); ++i) {
        QString text = codec.decode(lines[size_t(i)].text);
        if (i == 0 && text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        const QString trimmed = text.trimmed();
        const QString name = SectionName(trimmed);
        if (!name.isNull()) {
            if (inSection)
                break; // only the first section of that name counts
            if (name.compare(section, Qt::CaseInsensitive) == 0) {
                inSection = true;
                loc.sectionLine = i;
                loc.sectionEnd = i + 1;
            }
            continue;
        }
        if (!inSection || trimmed.isEmpty() || IsComment(trimmed))
            continue;
        loc.sectionEnd = i + 1;
        const qsizetype eq = text.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        if (loc.keyLine < 0 && text.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0) {
            loc.keyLine = i;
            if (value)
                *value = text.mid(eq + 1).trimmed();
        }
    }
    return loc;
}

} // namespace

QString SettingsFilePath(const QString &exeFolder)
{
    return exeFolder + QStringLiteral("settings.ini");
}

QString IniValue(const QByteArray &content, const QString &section, const QString &key, const QString &defaultValue)
{
    const Codec codec = DetectCodec(content);
    QString value;
    const Location loc = Find(SplitLines(content), codec, section, key, &value);
    if (loc.keyLine < 0)
        return defaultValue;
    return value.isNull() ? QStringLiteral("") : value;
}

QByteArray IniWithValue(const QByteArray &content, const QString &section, const QString &key, const QString &value)
{
    // A line break in a value would add lines of its own to the file.
    if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')) || key.contains(QLatin1Char('='))
        || key.contains(QLatin1Char('\n')) || section.contains(QLatin1Char('\n')) || section.contains(QLatin1Char(']')))
        throw MovrelError(QStringLiteral("A line break cannot be stored in settings.ini"));

    const Codec codec = DetectCodec(content);
    std::vector<Line> lines = SplitLines(content);
    const Location loc = Find(lines, codec, section, key, nullptr);

    // New lines end like the file's first line (CRLF in a file from Windows).
    QByteArray eol = "\n";
    for (const Line &l : lines) {
        if (!l.eol.isEmpty()) {
            eol = l.eol;
            break;
        }
    }

    if (loc.keyLine >= 0) {
        // Keep the key as it is spelled in the file; replace what follows the '='.
        Line &line = lines[size_t(loc.keyLine)];
        const qsizetype eq = line.text.indexOf('=');
        line.text = line.text.left(eq + 1) + codec.encode(value);
    } else if (loc.sectionLine >= 0) {
        Line added{codec.encode(key + QLatin1Char('=') + value), eol};
        const size_t at = size_t(loc.sectionEnd);
        if (lines[at - 1].eol.isEmpty())
            lines[at - 1].eol = eol;
        lines.insert(lines.begin() + qsizetype(at), added);
    } else {
        if (!lines.empty() && lines.back().eol.isEmpty())
            lines.back().eol = eol;
        lines.push_back({codec.encode(QLatin1Char('[') + section + QLatin1Char(']')), eol});
        lines.push_back({codec.encode(key + QLatin1Char('=') + value), eol});
    }

    QByteArray out;
    out.reserve(content.size() + key.size() + value.size() + 16);
    for (const Line &l : lines) {
        out += l.text;
        out += l.eol;
    }
    // The encoding is told from the bytes at every read. A write into a Windows-1251 file
    // that removes its only bytes that are not UTF-8 would have the rest read as UTF-8 next
    // time: keep its text by writing the whole file as UTF-8.
    if (!codec.utf8 && DetectCodec(out).utf8)
        out = codec.decode(out).toUtf8();
    return out;
}
