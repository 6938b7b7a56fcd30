/*
 * Packs lines into one byte buffer, storing after each the buffer's length as that line's end
 * offset; both append overloads and fromList end through endLine, the only place an offset is
 * taken.
 */
#include "download/line_block.h"

#include <limits>
#include <stdexcept>

void LineBlock::endLine()
{
    // Offsets are uint32_t, so an end past that would wrap.
    if (m_text.size() > qsizetype(std::numeric_limits<uint32_t>::max()))
        throw std::length_error("LineBlock: more than 4 GiB of text");
    m_ends.push_back(uint32_t(m_text.size()));
}

void LineBlock::append(QStringView line)
{
    const qsizetype from = m_text.size();
    m_text.resize(from + line.size());
    char *out = m_text.data() + from;
    for (const QChar c : line)
        *out++ = c.unicode() < 0x100 ? char(c.unicode()) : '?';
    endLine();
}

void LineBlock::append(QLatin1String line)
{
    m_text.append(line.data(), line.size());
    endLine();
}

void LineBlock::reserve(qsizetype lines, qsizetype characters)
{
    m_ends.reserve(size_t(lines));
    m_text.reserve(characters);
}

LineBlock LineBlock::fromList(const QStringList &lines)
{
    LineBlock block;
    qsizetype characters = 0;
    for (const QString &l : lines)
        characters += l.size();
    block.reserve(lines.size(), characters);
    for (const QString &l : lines)
        block.append(QStringView(l));
    return block;
}
