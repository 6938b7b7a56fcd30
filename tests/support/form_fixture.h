#pragma once
// A real main window in a temporary folder that plays the program file's folder.
#include "app/tform1.h"
#include "link/capture_devices.h"
#include "support/fb_test_db.h"

#include <QPair>
#include <QTemporaryDir>

class QAbstractButton;
class QComboBox;
class QDate;
class ModalAnswerer;
#include <memory>

struct FormFixture {
    explicit FormFixture(KeyVariant variant = KeyVariant::EightByte);
    // The program's folder made from `folderTemplate` (as QTemporaryDir takes it).
    FormFixture(KeyVariant variant, const QString &folderTemplate);
    QString folder() const { return dir.path() + QLatin1Char('/'); }
    QTemporaryDir dir;
    std::unique_ptr<FbTestDb> db; // the site's database (DB beside the program), once StartUp made it
    std::unique_ptr<TForm1> form;
};

// The site of a program file in `programFolder`, found as the program finds it without --site.
SiteFolder ProgramSite(const QString &programFolder, KeyVariant variant);

// A program folder of its own whose settings.ini names its database (in DB beside the
// program; on the Firebird test server when `options` say so), which lists `controller` at
// 127.0.0.1 (stored as 7F000001), and "lo" as the chosen interface.
struct DatabaseSite {
    explicit DatabaseSite(const FbTestDb::Options &options, const QString &controller = QStringLiteral("00112233AB01"));
    QString folder() const { return dir.path() + QLatin1Char('/'); }
    QTemporaryDir dir;
    FbTestDb db;
};

// Writes the settings.ini of the program folder `programFolder`: "lo" as the chosen
// interface, DB_path `dbPath`, and DB_pass when `password` is not empty. False when it
// cannot be written.
bool WriteSiteSettings(const QString &programFolder, const QString &dbPath, const QString &password = QString());

// The window of the program file in `programFolder` before its start-up: the capture library
// lists "lo" (127.0.0.1) and the registry knows no adapter. FormCreate is the caller's.
std::unique_ptr<TForm1> ProgramWindow(const QString &programFolder, KeyVariant variant);

// The window started in `site` as the operator starts the program: FormCreate, with the
// capture library listing "lo" (127.0.0.1) and a registry that knows no adapter. The boxes
// start-up showed are left in `answers`, except a busy port 7714 reported by a box of its own.
std::unique_ptr<TForm1> StartProgram(const DatabaseSite &site, KeyVariant variant, ModalAnswerer &answers);
// The same for the program file in `programFolder`.
std::unique_ptr<TForm1> StartProgram(const QString &programFolder, KeyVariant variant, ModalAnswerer &answers);

// The loading period as the operator sets it: each period field clicked and its text typed
// over with the date (dd.MM.yyyy); an invalid date clears the field.
void TypePeriod(TForm1 &f, const QDate &from, const QDate &to);

// A capture device with one IPv4 address, as the capture library lists it.
CaptureDevice DeviceWithAddress(const QString &name, const QString &dotted);

// Start-up as the program runs it (FormCreate) on the fixture's folder at its first start: the
// capture library lists `devices`, the registry knows no adapter, and the site's database
// (made here unless the test made f.db in the folder's DB) lists `controllers` (id, stored
// address or empty for NULL). False, with the
// boxes it showed in `why`, when start-up stopped or showed a box.
bool StartUp(FormFixture &f, const QList<CaptureDevice> &devices,
             const QList<QPair<QString, QString>> &controllers = {}, QString *why = nullptr);

// MacMode as the operator sets it after start-up: the window shown, a click on the mode's
// radio button, and the interface row showing `address` picked from the drop-down list.
// False when there is no such row or the pick did not take.
bool UseMacMode(TForm1 &f, const QString &address);

// Types `mac` over the MAC field's text, as the operator does.
void TypeMac(TForm1 &f, const QString &mac);

// The event list as the operator gets it: a download session in IpMode from the simulator on
// 127.0.0.1, whose memory holds `lines` (16-byte records, hex, from its start; erased memory
// after them), with `controller` typed in the MAC field (a MAC when it is empty). True when
// the session ended without a box and left exactly `lines`; else `why` says what happened.
bool DownloadEventList(TForm1 &f, const QStringList &lines, const QString &controller, QString *why = nullptr);

// The same inside a test function: fails the test when the session did not leave the lines.
// DOWNLOAD_EVENT_LIST(form, lines, controller); the list may be written in braces.
#define DOWNLOAD_EVENT_LIST(form, ...)                                                                                \
    do {                                                                                                              \
        QString downloadWhy_;                                                                                         \
        QVERIFY2(DownloadEventList((form), __VA_ARGS__, &downloadWhy_), qPrintable(downloadWhy_));                   \
    } while (false)

// A controller memory image holding `lines` from its start, erased (FF) after them.
QByteArray MemoryImageOf(const QStringList &lines);

// Picks `row` of a drop-down list as the operator does: a click opens the list, a click on
// the entry picks it. False when the list did not open or close.
bool PickFromList(QComboBox *combo, int row);

// Keys to whatever has the focus, as the operator types them; '\b' is Backspace, '>' End.
void TypeKeys(const QString &keys);

// IpMode towards a simulator on 127.0.0.1, with `mac` in the MAC field, as the operator sets
// it: the window shown, a click on the mode's radio button, the MAC and the address typed.
void UseIpMode(TForm1 &f, const QString &mac = QStringLiteral("00112233AB01"));

// Shows the window (as the program does after start-up) and waits until it is on screen.
bool ShowWindow(TForm1 &f);

// The window closed as the operator closes it, by its title bar's close button: shown first
// when it is not on screen yet, then closed through the window system, which delivers the
// same close event, so the window's own rules apply (a session or a run in progress keeps it
// open until it ends). True when the window took the close and is off screen.
[[nodiscard]] bool CloseWindow(TForm1 &f);

// Types `text` over the text of the line edit `field` after a click on it.
void TypeOver(QWidget *field, const QString &text);

// Why the operator could not click `widget` at its centre now: it is not shown or not enabled,
// a modal box or another window stands in front of its window, or another widget covers its
// centre. Empty when he could; the reason names the widget by its objectName.
QString WhyNotClickable(QWidget *widget);

// A left mouse click at the centre of `widget`, as the operator gives it: only when nothing
// stops him (WhyNotClickable), else nothing is clicked and the reason is returned. A click on
// a window that no other window stands in front of makes it the active one first.
[[nodiscard]] QString ClickOn(QWidget *widget);

// The check box or radio button `button` clicked until its state is `checked` (no click when
// it is already). Empty, or why the click could not be given or did not take.
[[nodiscard]] QString SetCheckedByClick(QAbstractButton *button, bool checked);

// The line edit `field` (an editable list's own line edit included) clicked and its whole
// text typed over with `text` (selected from its end with Shift+Home and deleted; an empty
// `text` leaves the field cleared). Empty, or why it could not be done.
[[nodiscard]] QString TypeInto(QWidget *field, const QString &text);

// The text of the field that has the focus selected from its end (End, Shift+Home) and deleted.
void ClearFocusField();

// Entry `row` of the drop-down list `combo` picked as PickFromList does. Empty, or why not.
[[nodiscard]] QString PickEntry(QComboBox *combo, int row);

// Inside a test function: the step done as the operator does it, the test failed when he could not.
#define OPERATOR_STEP(call)                                                                                          \
    do {                                                                                                              \
        const QString operatorWhy_ = (call);                                                                          \
        QVERIFY2(operatorWhy_.isEmpty(), qPrintable(operatorWhy_));                                                   \
    } while (false)
#define CLICK_ON(widget) OPERATOR_STEP(ClickOn(widget))
