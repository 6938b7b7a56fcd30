#pragma once
// What the collection tests share: a site folder with the program file, settings.ini and an
// embedded database of the site's controllers and key history, the program run as a timer
// runs it, and the events a memory image holds as fb_evn must hold them.
#include "support/controller_sim_process.h"
#include "support/fb_test_db.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>

namespace {

const QString kGood = QStringLiteral("00112233AB03");   // answers from 127.0.0.3
const QString kSilent = QStringLiteral("00112233AB04"); // never answers, on 127.0.0.4
const QString kNoAddress = QStringLiteral("00112233AB05"); // no stored address
const int kEvents = 3000; // about three days from 2026-01-01
const quint32 kSeed = 7;

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The key history of the test site: keys 0x101..0x110 handed out before the first event;
// every fourth changes hands on the second day, so the holder depends on the event's time.
struct Handout {
    qint64 key;
    QDateTime at;
    qint64 user;
};
QList<Handout> KeyHistory()
{
    QList<Handout> h;
    for (qint64 n = 0x101; n <= 0x110; ++n) {
        h.append({n, QDateTime(QDate(2025, 12, 1), QTime(9, 0), Qt::UTC), n - 256});
        if (n % 4 == 0)
            h.append({n, QDateTime(QDate(2026, 1, 2), QTime(12, 0), Qt::UTC), n - 156});
    }
    return h;
}

// One event as the memory image holds it, and as fb_evn must hold it.
struct ImageEvent {
    QByteArray hex; // the record's 32 hex digits
    QDateTime dt;
    int evn, evnh;
    qint64 key;
};

// The valid records of the image, read here from its bytes (the layout of docs/simulator.md).
QList<ImageEvent> EventsOf(const QByteArray &image)
{
    QList<ImageEvent> events;
    for (qsizetype at = 0; at + 16 <= image.size(); at += 16) {
        const QByteArray r = image.mid(at, 16);
        if (r == QByteArray(16, '\xFF') || r == QByteArray(16, '\0') || r == QByteArray(16, '\xAA'))
            continue;
        const auto b = [&r](int i) { return int(quint8(r.at(i))); };
        if (b(0) < 11 || b(0) > 29)
            continue;
        const QDate d(2000 + b(0), b(1), b(2));
        const QTime t(b(3), b(4), b(5));
        if (!d.isValid() || !t.isValid())
            continue;
        events.append({r.toHex().toUpper(), QDateTime(d, t, Qt::UTC), b(13), b(12),
                       (qint64(b(9)) << 16) | (b(10) << 8) | b(11)});
    }
    return events;
}

// fb_evn rows as the test reads them back: dt, dvs, evn, evnh, uid, usr, ekey, ekeyh.
QList<QStringList> ExpectedRows(const QList<ImageEvent> &events, const QString &mac, bool eightByte)
{
    const QList<Handout> history = KeyHistory();
    QList<QStringList> rows;
    for (const ImageEvent &e : events) {
        qint64 user = 0;
        if (e.key != 0) {
            QDateTime latest;
            for (const Handout &h : history) {
                if (h.key == e.key && h.at < e.dt && (!latest.isValid() || h.at > latest)) {
                    latest = h.at;
                    user = h.user;
                }
            }
        }
        const QString uid = QStringLiteral("000000%1").arg(e.key, 6, 16, QLatin1Char('0')).toUpper();
        rows.append({e.dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), mac, QString::number(e.evn),
                     QString::number(e.evnh), uid, QString::number(user),
                     eightByte ? QString::number(e.key) : QString(),
                     eightByte ? QStringLiteral("0000") + uid : QString()});
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

QList<QStringList> StoredRows(const FbTestDb &db)
{
    QList<QStringList> rows = db.query(
        QStringLiteral("SELECT SUBSTRING(CAST(dt AS VARCHAR(24)) FROM 1 FOR 19), dvs, evn, evnh, uid, usr, ekey, ekeyh "
                       "FROM fb_evn"));
    std::sort(rows.begin(), rows.end());
    return rows;
}

// A program folder as a site keeps it: the program file, settings.ini, DB/CBASE.FDB with the
// site's controllers and key history.
struct Site {
    QTemporaryDir dir;
    QString program;
    std::unique_ptr<FbTestDb> db;
    QString folder() const { return dir.path() + QLatin1Char('/'); }
    QString ini() const { return folder() + QStringLiteral("settings.ini"); }

    // `controllers`: fb_dvs rows (id, ip or empty for NULL).
    void setUp(const QString &programName, const QList<QPair<QString, QString>> &controllers,
               const QByteArray &settings = QByteArray())
    {
        QVERIFY(dir.isValid());
        program = folder() + programName;
        QVERIFY(QFile::copy(QStringLiteral(MOVREL_BINARY_DIR "/") + programName, program));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        db = std::make_unique<FbTestDb>(folder() + QStringLiteral("DB"));
        QVERIFY2(db->isValid(), qPrintable(db->errorString()));
        for (const auto &[id, ip] : controllers)
            db->exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('%1', %2)")
                         .arg(id, ip.isEmpty() ? QStringLiteral("NULL") : QLatin1Char('\'') + ip + QLatin1Char('\'')));
        for (const Handout &h : KeyHistory())
            db->exec(QStringLiteral("INSERT INTO fb_key_h (id, uid, att, usr) VALUES (%1, '000-%2', '%3', '%4')")
                         .arg(h.key)
                         .arg(h.key, 5, 10, QLatin1Char('0'))
                         .arg(h.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                         .arg(h.user));
        WriteAll(ini(), settings.isNull() ? "[main]\r\nDB_path=" + QFile::encodeName(db->folder()) + "\r\n" : settings);
    }
};

struct Run {
    int exitCode = -1;
    QString out, err;
};

// Starts `program` as a timer or a shell would: no display, the given time zone.
// Waits for a started program (at most two minutes) and takes its exit code and output.
Run Finished(QProcess &p)
{
    Run r;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("<did not end>");
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

Run RunProgram(const QString &program, const QStringList &arguments, const QString &tz = QString(),
               const QStringList &prefix = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(v));
    if (!tz.isEmpty())
        env.insert(QStringLiteral("TZ"), tz);
    p.setProcessEnvironment(env);
    if (prefix.isEmpty())
        p.start(program, arguments);
    else
        p.start(prefix.first(), prefix.mid(1) + QStringList{program} + arguments);
    return Finished(p);
}

QString Explain(const Run &r)
{
    return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3").arg(r.exitCode).arg(r.out, r.err);
}

QStringList OutputLines(const Run &r)
{
    return r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QJsonObject JsonLine(const QString &line)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
    return error.error == QJsonParseError::NoError ? doc.object() : QJsonObject();
}

} // namespace
