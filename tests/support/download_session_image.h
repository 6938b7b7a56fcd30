#pragma once
// Shared by the download session tests: what a session over a memory image must leave in
// the window, computed straight from the image bytes, and the check of the window against it.
#include "app/date_field.h"
#include "app/tform1.h"
#include "support/controller_sim_process.h"

#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int kPages = 6144;
constexpr int kPageBytes = 512;
constexpr int kRecordBytes = 16;
const QString kMac = QStringLiteral("00112233AB01");
const QString kNoAnswer = QStringLiteral("Контроллер не отвечает");

// What a session over (some pages of) an image must leave in the window.
struct Expected {
    QStringList raw;
    QStringList events;
    QDate earliest;
    QDate latest;
};

// The records of (a part of) a page that a session keeps, judged byte by byte; a short
// answer gives a short last record.
QStringList keptRecords(const QByteArray &data)
{
    QStringList kept;
    for (int r = 0; r * kRecordBytes < data.size(); ++r) {
        const QByteArray rec = data.mid(r * kRecordBytes, kRecordBytes);
        if (rec == QByteArray(kRecordBytes, '\0') || rec == QByteArray(kRecordBytes, '\xFF')
            || rec == QByteArray(kRecordBytes, '\xAA'))
            continue;
        const int year = quint8(rec[0]);
        if (year < 11 || year > 29)
            continue;
        kept << QString::fromLatin1(rec.toHex().toUpper());
    }
    return kept;
}

// The EventList of a RawRecordList: lines whose first six bytes make a valid time; a byte
// missing at the end of a short line reads as 0.
Expected expectFromRaw(const QStringList &raw)
{
    Expected e;
    e.raw = raw;
    QDateTime first, last;
    for (const QString &line : raw) {
        QByteArray b = QByteArray::fromHex(line.left(12).toLatin1());
        b.append(QByteArray(6 - qMin<qsizetype>(6, b.size()), '\0'));
        const QDate d(2000 + quint8(b[0]), quint8(b[1]), quint8(b[2]));
        if (!d.isValid() || quint8(b[3]) > 23 || quint8(b[4]) > 59 || quint8(b[5]) > 59)
            continue;
        const QDateTime t(d, QTime(quint8(b[3]), quint8(b[4]), quint8(b[5])));
        e.events << line;
        if (!first.isValid() || t < first)
            first = t;
        if (!last.isValid() || t > last)
            last = t;
    }
    e.earliest = first.isValid() ? first.date() : QDate(2030, 12, 31);
    e.latest = last.isValid() ? last.date() : QDate(2000, 1, 1);
    return e;
}

QByteArray pageOf(const QByteArray &image, int page)
{
    return image.mid(page * kPageBytes, kPageBytes);
}

Expected expectFromImage(const QByteArray &image)
{
    QStringList raw;
    for (int p = 0; p < kPages; ++p)
        raw << keptRecords(pageOf(image, p));
    return expectFromRaw(raw);
}

void putRecord(QByteArray &image, int page, int index, const QByteArray &hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex);
    image.replace(page * kPageBytes + index * kRecordBytes, kRecordBytes, bytes);
}

// The simulator's demo memory, with records a controller may hold that must not become events,
// and a few that must.
QByteArray testImage()
{
    QString error;
    QByteArray image = ControllerSimProcess::generateImage(QStringLiteral("demo"), 7, &error);
    if (image.size() != kPages * kPageBytes)
        qFatal("no image: %s", qPrintable(error));
    const int p = 100;
    putRecord(image, p, 0, "0F0001000000000000ABCDEF11020000"); // month 00: kept raw, no event
    putRecord(image, p, 1, "0F041F0A0000000000ABCDEF11020000"); // 31 April
    putRecord(image, p, 2, "0D021D0A0000000000ABCDEF11020000"); // 29 February 2013
    putRecord(image, p, 3, "0C021D0A0000000000ABCDEF11020000"); // 29 February 2012: the earliest event
    putRecord(image, p, 4, "0A0101000000000000ABCDEF11020000"); // year 2010: dropped at once
    putRecord(image, p, 5, "1E0101000000000000ABCDEF11020000"); // year 2030: dropped at once
    putRecord(image, p, 6, "1D0C1F173B3B000000ABCDEF11020000"); // 2029-12-31 23:59:59: the latest
    putRecord(image, p, 7, "1D0C1F173B3B000000ABCDEF11020000"); // the same again: kept twice
    putRecord(image, p, 8, "0F0101180000000000ABCDEF11020000"); // hour 24
    putRecord(image, p, 9, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    // The very last page holds events too: the session must read all of memory.
    putRecord(image, kPages - 1, 31, "0E060F0C0000000000ABCDEF11030000");
    return image;
}

// Writes the image into `dir` for the simulator's --image; the file's path, or empty on failure.
QString writeImageFile(const QTemporaryDir &dir, const QByteArray &image)
{
    const QString path = dir.filePath(QStringLiteral("memory.bin"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(image) != image.size())
        return QString();
    return path;
}

// The initTestCase the session tests share: the simulator is built and the test image is
// written to `dir` for its --image. A missing part fails the calling test function; the
// caller returns when QTest::currentTestFailed().
void prepareSessionImage(const QTemporaryDir &dir, QByteArray &image, QString &imagePath)
{
    QVERIFY(QFile::exists(ControllerSimProcess::binaryPath()));
    QVERIFY(dir.isValid());
    image = testImage();
    imagePath = writeImageFile(dir, image);
    QVERIFY(!imagePath.isEmpty());
}

// Stops the simulator first: it logs a request after answering it, so the last line may
// still be on its way while the session is already done.
QStringList readPagesAsked(ControllerSimProcess &sim)
{
    sim.stop();
    QStringList pages;
    for (const ControllerSimLogEntry &e : sim.logEntries())
        if (e.isReadPage())
            pages << QString::number(e.pageAddress());
    return pages;
}

inline void checkCompleted(TForm1 &f, const Expected &e)
{
    QCOMPARE(f.Memo3().size(), e.raw.size());
    QCOMPARE(f.Memo3(), e.raw);
    QCOMPARE(f.Memo1().size(), e.events.size());
    QCOMPARE(f.Memo1(), e.events);
    QCOMPARE(f.controls().Label7->text(), QString::number(e.events.size()));
    QCOMPARE(f.controls().PlannerDatePicker2->dateTime().date(), e.earliest);
    QCOMPARE(f.controls().PlannerDatePicker3->dateTime().date(), e.latest);
    QCOMPARE(f.controls().ProgressBar1->value(), 12286);
    // One line has the range 0..1 and ends full: 0..0 would be drawn as a busy bar.
    const int lastStep = e.raw.size() == 1 ? 1 : int(e.raw.size()) - 1;
    QCOMPARE(f.controls().ProgressBar2->maximum(), lastStep);
    QCOMPARE(f.controls().ProgressBar2->value(), lastStep);
    QCOMPARE(f.controls().ProgressBar2->minimum(), 0);
    QCOMPARE(f.controls().Button5->isEnabled(), !e.events.isEmpty());
    QCOMPARE(f.controls().Button6->isEnabled(), !e.events.isEmpty());
    QVERIFY(f.controls().Button2->isEnabled());
    QVERIFY(!f.sessionRunning());
}

} // namespace

// Ends the calling test function at the first difference.
#define CHECK_COMPLETED(form, expected)                                                                                \
    do {                                                                                                               \
        checkCompleted(form, expected);                                                                                \
        if (QTest::currentTestFailed())                                                                                \
            return;                                                                                                    \
    } while (0)
