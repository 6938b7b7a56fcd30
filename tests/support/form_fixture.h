#pragma once
// A real main window in a temporary folder that plays the program file's folder.
#include "app/tform1.h"

#include <QTemporaryDir>
#include <memory>

struct FormFixture {
    explicit FormFixture(KeyVariant variant = KeyVariant::EightByte);
    QString folder() const { return dir.path() + QLatin1Char('/'); }
    QTemporaryDir dir;
    std::unique_ptr<TForm1> form;
};

// IpMode towards a simulator on 127.0.0.1, with `mac` in the MAC field.
void UseIpMode(TForm1 &f, const QString &mac = QStringLiteral("00112233AB01"));
