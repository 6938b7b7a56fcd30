#pragma once
// A real main window in a temporary folder that plays the program file's folder.
#include "app/tform1.h"

#include <QTemporaryDir>

class QComboBox;
#include <memory>

struct FormFixture {
    explicit FormFixture(KeyVariant variant = KeyVariant::EightByte);
    QString folder() const { return dir.path() + QLatin1Char('/'); }
    QTemporaryDir dir;
    std::unique_ptr<TForm1> form;
};

// Picks `row` of a drop-down list as the operator does: a click opens the list, a click on
// the entry picks it. False when the list did not open or close.
bool PickFromList(QComboBox *combo, int row);

// IpMode towards a simulator on 127.0.0.1, with `mac` in the MAC field.
void UseIpMode(TForm1 &f, const QString &mac = QStringLiteral("00112233AB01"));
