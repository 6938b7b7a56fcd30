#pragma once
// A real main window in a temporary folder that plays the program file's folder.
#include "app/tform1.h"
#include "link/capture_devices.h"
#include "support/fb_test_db.h"

#include <QPair>
#include <QTemporaryDir>

class QComboBox;
#include <memory>

struct FormFixture {
    explicit FormFixture(KeyVariant variant = KeyVariant::EightByte);
    QString folder() const { return dir.path() + QLatin1Char('/'); }
    QTemporaryDir dir;
    std::unique_ptr<FbTestDb> db; // the site's database (DB beside the program), once StartUp made it
    std::unique_ptr<TForm1> form;
};

// A capture device with one IPv4 address, as the capture library lists it.
CaptureDevice DeviceWithAddress(const QString &name, const QString &dotted);

// Start-up as the program runs it (FormCreate) on the fixture's folder at its first start: the
// capture library lists `devices`, the registry knows no adapter, and the site's database,
// made here, lists `controllers` (id, stored address or empty for NULL). False, with the
// boxes it showed in `why`, when start-up stopped or showed a box.
bool StartUp(FormFixture &f, const QList<CaptureDevice> &devices,
             const QList<QPair<QString, QString>> &controllers = {}, QString *why = nullptr);

// MacMode as the operator sets it after start-up: the window shown, a click on the mode's
// radio button, and the interface row showing `address` picked from the drop-down list.
// False when there is no such row or the pick did not take.
bool UseMacMode(TForm1 &f, const QString &address);

// Types `mac` over the MAC field's text, as the operator does.
void TypeMac(TForm1 &f, const QString &mac);

// The event list as a finished download session leaves it: `lines`, read from `controller`
// (the MAC field's text when the session started), and the load and export buttons usable.
void SetEventList(TForm1 &f, const QStringList &lines, const QString &controller);

// Picks `row` of a drop-down list as the operator does: a click opens the list, a click on
// the entry picks it. False when the list did not open or close.
bool PickFromList(QComboBox *combo, int row);

// Keys to whatever has the focus, as the operator types them; '\b' is Backspace, '>' End.
void TypeKeys(const QString &keys);

// IpMode towards a simulator on 127.0.0.1, with `mac` in the MAC field.
void UseIpMode(TForm1 &f, const QString &mac = QStringLiteral("00112233AB01"));
