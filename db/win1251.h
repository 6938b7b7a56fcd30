#pragma once
// The connection's character set: every text goes to the database and comes back in WIN1251.
#include <QByteArray>
#include <QString>

QByteArray ToWin1251(const QString &text);
QString FromWin1251(const char *data, int length);
// Messages of the client library are ASCII but may quote values in the connection's charset.
QString DecodeClientText(const QByteArray &bytes);
