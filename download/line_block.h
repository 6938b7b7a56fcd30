#pragma once
// Lines of single-byte text kept end to end in one buffer, with where each one ends. A full
// event memory, 196,608 records of 32 digits, takes about 7 MB this way, against about 25 MB
// as a list of strings (each string carries its own header and allocation): a headless
// collection holds several controllers' records at once.
#include <QByteArray>
#include <QLatin1String>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <cstring>
#include <vector>

class LineBlock {
public:
    // Characters above U+00FF are kept as '?', as the export writes them.
    void append(QStringView line);
    void append(QLatin1String line);

    qsizetype size() const { return qsizetype(m_ends.size()); }
    bool isEmpty() const { return m_ends.empty(); }
    QLatin1String at(qsizetype i) const
    {
        const qsizetype from = i == 0 ? 0 : qsizetype(m_ends[size_t(i - 1)]);
        return QLatin1String(m_text.constData() + from, qsizetype(m_ends[size_t(i)]) - from);
    }
    QString line(qsizetype i) const { return QString(at(i)); }
    // The text of all lines, end to end.
    const QByteArray &text() const { return m_text; }

    void reserve(qsizetype lines, qsizetype characters);
    // Keeps the lines for which keep(line) is true, in their order, without a second buffer.
    template <class Keep>
    void retainIf(Keep keep);

    static LineBlock fromList(const QStringList &lines);

private:
    void endLine();

    QByteArray m_text;
    std::vector<uint32_t> m_ends; // offset just past each line in m_text
};

template <class Keep>
void LineBlock::retainIf(Keep keep)
{
    char *const data = m_text.data();
    uint32_t from = 0;
    uint32_t to = 0;
    size_t kept = 0;
    for (const uint32_t end : m_ends) {
        const QLatin1String l(data + from, qsizetype(end - from));
        if (keep(l)) {
            if (to != from)
                std::memmove(data + to, data + from, end - from);
            to += end - from;
            m_ends[kept++] = to;
        }
        from = end;
    }
    m_ends.resize(kept);
    m_text.truncate(qsizetype(to));
}
