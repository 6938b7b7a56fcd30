#pragma once
// Whole files read and written by test set-up.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTest>

// The file's bytes; empty when it cannot be read.
inline QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes `data` as the whole file, making its folder when missing. A file that cannot be
// written fails the running test (and returns false, for a caller that must stop there).
inline bool WriteAll(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    const bool ok = f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size() && f.flush();
    if (!ok)
        QTest::qFail(qPrintable(QStringLiteral("cannot write %1: %2").arg(path, f.errorString())), __FILE__, __LINE__);
    return ok;
}
