/*
 * Drives the program's main window the way an operator would, for tests. It builds windows on
 * temporary program folders with a fixed capture-device list and registry, and writes the
 * settings.ini that points at the test database. Clicks and keystrokes are sent only when
 * WhyNotClickable finds the target reachable. Most helpers return a reason text, empty on success,
 * or a bool with a warning. The void wrappers turn a failure into QVERIFY. DownloadEventList
 * chains the pieces: a memory image, the simulator process, IpMode set-up, a click on Button2, and
 * a comparison of Memo1 with the requested lines.
 */
#include "form_fixture.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include "controller_sim_process.h"
#include "modal_answerer.h"
#include <QDir>
#include <QFile>
#include <QWindow>
#include "app/date_field.h"
#include "site/registry.h"
#include "site/site_folder.h"
#include "base/program_names.h"

SiteFolder ProgramSite(const QString &programFolder, KeyVariant variant)
{
    return LocateSite(programFolder, ProgramName(variant), QString());
}

bool WriteSiteSettings(const QString &programFolder, const QString &dbPath, const QString &password)
{
    QFile ini(QDir(programFolder).filePath(QStringLiteral("settings.ini")));
    // The file uses CRLF line ends and writes the path as UTF-8 bytes. DB_pass is added only for a
    // non-empty password, so an embedded site's file has no DB_pass line.
    QByteArray text = "[main]\r\ninterface=lo\r\nDB_path=" + dbPath.toUtf8() + "\r\n";
    if (!password.isEmpty())
        text += "DB_pass=" + password.toUtf8() + "\r\n";
    // A failed open or a short write returns false; the file is closed by QFile's destructor on
    // return.
    return ini.open(QIODevice::WriteOnly) && ini.write(text) == text.size();
}

// The header declares dir before db, so dir already exists when dir.path() + "/DB" is computed; a
// server database gets an empty folder and lives where the server puts it.
DatabaseSite::DatabaseSite(const FbTestDb::Options &options, const QString &controller)
    : db(options, options.onServer ? QString() : dir.path() + QStringLiteral("/DB"))
{
    // With an invalid database no row and no settings.ini are written; the caller sees it through
    // db.isValid().
    if (!db.isValid())
        return;
    // A database without tables lists no controller.
    if (options.withSchema)
        db.exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('%1', '7F000001')").arg(controller));
    // Only a server site stores its password in the settings, since the embedded engine does not
    // check it.
    WriteSiteSettings(folder(), db.dbPathSetting(), db.onServer() ? db.password() : QString());
}

std::unique_ptr<TForm1> ProgramWindow(const QString &programFolder, KeyVariant variant)
{
    auto form = std::make_unique<TForm1>(variant, ProgramSite(programFolder, variant));
    form->rawSendHelperPath = QStringLiteral(MOVREL_BINARY_DIR "/movrel-rawsend");
    form->captureDeviceSource = [] {
        return std::optional<QList<CaptureDevice>>(QList<CaptureDevice>{DeviceWithAddress(QStringLiteral("lo"), QStringLiteral("127.0.0.1"))});
    };
    form->registry = std::make_shared<FixedRegistry>();
    return form;
}

std::unique_ptr<TForm1> StartProgram(const QString &programFolder, KeyVariant variant, ModalAnswerer &answers)
{
    auto form = ProgramWindow(programFolder, variant);
    form->FormCreate();
    // The short wait lets events queued by FormCreate run before the boxes are filtered.
    QTest::qWait(20);
    // Any box whose text mentions 7714 is dropped, so the caller sees only the other start-up
    // boxes in `answers`.
    answers.boxes.removeIf([](const SeenBox &b) { return b.text.contains(QLatin1String("7714")); });
    return form;
}

std::unique_ptr<TForm1> StartProgram(const DatabaseSite &site, KeyVariant variant, ModalAnswerer &answers)
{
    return StartProgram(site.folder(), variant, answers);
}

// Only the helper path is set here; StartUp sets the capture source and the registry before
// FormCreate.
FormFixture::FormFixture(KeyVariant variant, const QString &folderTemplate) : dir(folderTemplate)
{
    form = std::make_unique<TForm1>(variant, ProgramSite(folder(), variant));
    form->rawSendHelperPath = QStringLiteral(MOVREL_BINARY_DIR "/movrel-rawsend");
}

FormFixture::FormFixture(KeyVariant variant)
{
    form = std::make_unique<TForm1>(variant, ProgramSite(folder(), variant));
    // The test programs live in tests/; the helper is built beside the programs.
    form->rawSendHelperPath = QStringLiteral(MOVREL_BINARY_DIR "/movrel-rawsend");
}

bool ShowWindow(TForm1 &f)
{
    // A window that is already visible counts as shown without waiting for it to be exposed again.
    if (f.isVisible())
        return true;
    f.show();
    f.activateWindow();
    return QTest::qWaitForWindowExposed(&f);
}

bool CloseWindow(TForm1 &f)
{
    if (!ShowWindow(f))
        return false;
    QWindow *window = f.windowHandle();
    // close() goes through the window's close event, so a refused close leaves it visible and
    // gives false.
    return window && window->close() && !f.isVisible();
}

namespace {

// Gives the objectName, or else the parent's name plus '/' plus the class name. For example, an
// unnamed QLineEdit inside "edit1" becomes "edit1/QLineEdit"; with no names at all, only the class
// name is given.
QString nameOf(const QWidget *widget)
{
    if (!widget)
        return QStringLiteral("(none)");
    QString name = widget->objectName();
    if (name.isEmpty() && widget->parentWidget() && !widget->parentWidget()->objectName().isEmpty())
        name = widget->parentWidget()->objectName() + QLatin1Char('/');
    if (widget->objectName().isEmpty())
        name += QLatin1String(widget->metaObject()->className());
    return name;
}

bool isSelfOrInside(const QWidget *widget, const QWidget *outer)
{
    // A null widget, as widgetAt gives off any window, counts as outside.
    return widget && (widget == outer || outer->isAncestorOf(widget));
}

} // namespace

// Checks run in order and the first failure is the reason, so a hidden widget is reported as
// hidden even when its window is also covered.
QString WhyNotClickable(QWidget *widget)
{
    if (!widget)
        return QStringLiteral("no widget to click");
    const QString name = nameOf(widget);
    if (!widget->isVisible())
        return name + QStringLiteral(" is not visible");
    if (!widget->isEnabled())
        return name + QStringLiteral(" is not enabled");
    QWidget *window = widget->window();
    if (!window->windowHandle() || !window->windowHandle()->isExposed())
        return name + QStringLiteral(": its window is not on screen");
    // Only a modal other than the widget's own window blocks it, so buttons inside a modal box
    // stay clickable.
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != window)
        return name + QStringLiteral(" is under the modal %1 \"%2\"").arg(nameOf(modal), modal->windowTitle());
    if (QWidget *popup = QApplication::activePopupWidget(); popup && popup != window)
        return name + QStringLiteral(" is under the open popup %1").arg(nameOf(popup));
    const QPoint centre = widget->mapToGlobal(widget->rect().center());
    QWidget *atCentre = QApplication::widgetAt(centre);
    // Children of the widget at its centre, such as a combo box's line edit, count as the widget
    // itself.
    if (!isSelfOrInside(atCentre, widget))
        return name + QStringLiteral(" is covered at its centre by %1").arg(nameOf(atCentre));
    return QString();
}

QString ClickOn(QWidget *widget)
{
    if (QString why = WhyNotClickable(widget); !why.isEmpty())
        return why;
    // Nothing stands in front of the window: the click makes it the active one.
    QWidget *window = widget->window();
    if (!window->isActiveWindow())
        QApplication::setActiveWindow(window);
    // setActiveWindow may not take on every window system, so the state is read again before
    // clicking.
    if (!window->isActiveWindow())
        return nameOf(widget) + QStringLiteral(": its window could not be made active");
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    return QString();
}

QString SetCheckedByClick(QAbstractButton *button, bool checked)
{
    // No click is given when the state already matches; a checked radio button would not uncheck
    // on a click.
    if (button->isChecked() == checked)
        return QString();
    if (QString why = ClickOn(button); !why.isEmpty())
        return why;
    if (button->isChecked() != checked)
        return nameOf(button) + QStringLiteral(": the click did not change its state");
    return QString();
}

QString TypeInto(QWidget *field, const QString &text)
{
    if (QString why = ClickOn(field); !why.isEmpty())
        return why;
    // An editable list's line edit passes its focus on to the list.
    QWidget *takes = field;
    // The focus proxy chain is followed to its end, because the focus lands there and not on the
    // clicked field.
    while (takes->focusProxy())
        takes = takes->focusProxy();
    QWidget *focused = QApplication::focusWidget();
    if (focused != takes && !isSelfOrInside(focused, field))
        return nameOf(field) + QStringLiteral(": the click left the focus on %1").arg(nameOf(focused));
    // Clears and types into the widget that actually holds the focus, which may be a proxy rather
    // than `field`.
    ClearFocusField();
    QTest::keyClicks(focused, text);
    return QString();
}

void ClearFocusField()
{
    QWidget *focused = QApplication::focusWidget();
    // QVERIFY returns from this void function on failure, so no keys are sent without a focus
    // widget.
    QVERIFY(focused);
    // The whole text selected from its end, and deleted: End, Shift+Home selects the same in
    // any single-line field, whatever shortcuts the field binds (the MAC field's Ctrl+A is
    // tested on its own, in tst_mac_field).
    QTest::keyClick(focused, Qt::Key_End);
    QTest::keyClick(focused, Qt::Key_Home, Qt::ShiftModifier);
    QTest::keyClick(focused, Qt::Key_Delete);
}

namespace {

bool typeOver(QWidget *field, const QString &text)
{
    const QString why = TypeInto(field, text);
    if (!why.isEmpty())
        qWarning("%s", qPrintable(why));
    return why.isEmpty();
}

bool setIpMode(TForm1 &f, const QString &mac)
{
    if (!ShowWindow(f))
        return false;
    if (const QString why = SetCheckedByClick(f.controls().RadioButton2, true); !why.isEmpty()) {
        qWarning("%s", qPrintable(why));
        return false;
    }
    // The MAC is typed only when the field does not already hold it, which avoids an extra click
    // that could reopen the list.
    if (f.controls().edit1->currentText() != mac && !typeOver(f.controls().edit1->lineEdit(), mac))
        return false;
    // The field is expected to show the MAC in upper case whatever case was typed.
    return typeOver(f.controls().Edit4, QStringLiteral("127.0.0.1")) && f.controls().edit1->currentText() == mac.toUpper()
        && f.controls().Edit4->text() == QStringLiteral("127.0.0.1");
}

} // namespace

void TypeOver(QWidget *field, const QString &text)
{
    QVERIFY(typeOver(field, text));
}

void TypePeriod(TForm1 &f, const QDate &from, const QDate &to)
{
    QVERIFY(ShowWindow(f));
    for (const auto &[field, date] : {std::pair{f.controls().PlannerDatePicker2, from}, std::pair{f.controls().PlannerDatePicker3, to}}) {
        // An invalid date becomes empty text, so the field is cleared and its date() must then
        // compare equal to an invalid QDate.
        const QString text = date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : QString();
        QVERIFY(typeOver(field->lineEdit(), text));
        QCOMPARE(field->text(), text);
        QCOMPARE(field->date(), date);
    }
}

void UseIpMode(TForm1 &f, const QString &mac)
{
    QVERIFY(setIpMode(f, mac));
}

void TypeKeys(const QString &keys)
{
    for (QChar c : keys) {
        // The focus is read again for each key, so a key that moves the focus sends the next keys
        // to the new widget.
        QWidget *target = QApplication::focusWidget();
        QVERIFY(target);
        if (c == u'\b')
            QTest::keyClick(target, Qt::Key_Backspace);
        else if (c == u'>')
            QTest::keyClick(target, Qt::Key_End);
        else
            QTest::keyClick(target, c.toLatin1());
    }
}

bool PickFromList(QComboBox *combo, int row)
{
    const QString why = PickEntry(combo, row);
    if (!why.isEmpty())
        qWarning("%s", qPrintable(why));
    return why.isEmpty();
}

QString PickEntry(QComboBox *combo, int row)
{
    if (QString why = WhyNotClickable(combo); !why.isEmpty())
        return why;
    if (!combo->window()->isActiveWindow())
        QApplication::setActiveWindow(combo->window());
    // An editable list (the MAC field) opens from its arrow; a click on its text edits it.
    QPoint at = combo->rect().center();
    // The arrow's rectangle comes from the widget's own style, so the click hits the arrow under
    // any style.
    if (combo->isEditable()) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = true;
        option.subControls = QStyle::SC_All;
        at = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, combo).center();
    }
    QTest::mouseClick(combo, Qt::LeftButton, {}, at);
    QAbstractItemView *list = combo->view();
    if (!QTest::qWaitFor([list] { return list->isVisible(); }, 2000))
        return nameOf(combo) + QStringLiteral(": the click did not open its list");
    if (row < 0 || row >= combo->count())
        return nameOf(combo) + QStringLiteral(": the list has no entry %1").arg(row);
    // A release this soon after the click that opened it would be taken for the end of that
    // click (press, drag, release picks too); the operator's second click comes later. The list
    // takes releases again when its timer fires: qWait may end, on a busy machine, without
    // having run the events once more after the timer fell due, so they are run here.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QCoreApplication::processEvents();
    const QRect entry = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, entry.center());
    if (!QTest::qWaitFor([list] { return !list->isVisible(); }, 2000))
        return nameOf(combo) + QStringLiteral(": the click on entry %1 did not close its list").arg(row);
    return QString();
}

CaptureDevice DeviceWithAddress(const QString &name, const QString &dotted)
{
    CaptureDevice dev;
    dev.name = name;
    dev.description = QStringLiteral("Adapter ") + name;
    CaptureAddress address;
    address.family = AF_INET;
    in_addr in{};
    ::inet_pton(AF_INET, dotted.toLatin1().constData(), &in);
    std::memcpy(&address.ipv4, &in.s_addr, 4); // network order in memory, as the library gives it
    dev.addresses.append(address);
    return dev;
}

bool StartUp(FormFixture &f, const QList<CaptureDevice> &devices, const QList<QPair<QString, QString>> &controllers,
             QString *why)
{
    if (!f.db)
        f.db = std::make_unique<FbTestDb>(f.folder() + QStringLiteral("DB"));
    if (!f.db->isValid()) {
        if (why)
            *why = f.db->errorString();
        return false;
    }
    // An empty address inserts NULL; otherwise it is quoted. For example, ("00112233AB01",
    // "7F000001") inserts '7F000001'.
    for (const auto &[id, ip] : controllers)
        f.db->exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('%1', %2)")
                       .arg(id, ip.isEmpty() ? QStringLiteral("NULL") : QLatin1Char('\'') + ip + QLatin1Char('\'')));
    f.form->captureDeviceSource = [devices] { return std::optional<QList<CaptureDevice>>(devices); };
    f.form->registry = std::make_shared<FixedRegistry>();
    // The answerer must exist before FormCreate to collect the boxes start-up shows.
    ModalAnswerer answerer;
    f.form->FormCreate();
    if (why)
        *why = answerer.texts().join(QStringLiteral(" | "));
    // True only when start-up did not stop and showed no box; `why` is set even on success, then
    // empty.
    return !f.form->startupStopped() && answerer.boxes.isEmpty();
}

bool UseMacMode(TForm1 &f, const QString &address)
{
    if (!f.isVisible()) {
        f.show();
        if (!QTest::qWaitForWindowExposed(&f))
            return false;
    }
    if (const QString why = ClickOn(f.controls().RadioButton1); !why.isEmpty()) {
        qWarning("%s", qPrintable(why));
        return false;
    }
    if (!f.controls().RadioButton1->isChecked() || !f.controls().ComboBox1->isVisible())
        return false;
    // The operator reads the address at the start of each row.
    int row = -1;
    // The loop does not break, so when several rows start with "[address] " the last one is
    // picked.
    for (int i = 0; i < f.controls().ComboBox1->count(); ++i) {
        if (f.controls().ComboBox1->itemText(i).startsWith(QLatin1Char('[') + address + QStringLiteral("] ")))
            row = i;
    }
    if (row < 0)
        return false;
    if (f.controls().ComboBox1->currentIndex() != row && !PickFromList(f.controls().ComboBox1, row))
        return false;
    // The pick counts only when both the combo box and the window's selected adapter agree on the
    // row.
    return f.controls().ComboBox1->currentIndex() == row && f.SelectedAdapterIndex() == row;
}

void TypeMac(TForm1 &f, const QString &mac)
{
    QVERIFY(typeOver(f.controls().edit1->lineEdit(), mac));
}

QByteArray MemoryImageOf(const QStringList &lines)
{
    // The image is 3,145,728 bytes, so at most 196,608 lines of 16 bytes fit; any further lines
    // are ignored.
    constexpr int kImageBytes = 6144 * 512;
    constexpr int kRecordBytes = 16;
    QByteArray image(kImageBytes, '\xFF');
    for (qsizetype i = 0; i < lines.size() && (i + 1) * kRecordBytes <= kImageBytes; ++i) {
        // Each hex line is cut or zero-padded to 16 bytes. For example, "0102" gives 01 02
        // followed by 14 zero bytes.
        const QByteArray record = QByteArray::fromHex(lines.at(i).toLatin1()).leftJustified(kRecordBytes, '\0', true);
        std::memcpy(image.data() + i * kRecordBytes, record.constData(), kRecordBytes);
    }
    return image;
}

bool DownloadEventList(TForm1 &f, const QStringList &lines, const QString &controller, QString *why)
{
    auto fail = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    QTemporaryDir dir;
    const QString imagePath = dir.filePath(QStringLiteral("memory.bin"));
    {
        QFile image(imagePath);
        const QByteArray bytes = MemoryImageOf(lines);
        if (!image.open(QIODevice::WriteOnly) || image.write(bytes) != bytes.size())
            return fail(QStringLiteral("cannot write the memory image"));
    }
    ControllerSimProcess sim;
    if (!sim.start({QStringLiteral("--image"), imagePath}))
        return fail(QStringLiteral("simulator: ") + sim.errorText());
    const QString mac = controller.isEmpty() ? QStringLiteral("00112233AB01") : controller;
    // Any box on the way (a busy port 7714 is told once the window runs) is answered and named.
    ModalAnswerer answerer;
    if (!setIpMode(f, mac))
        return fail(QStringLiteral("IpMode with %1 could not be set %2").arg(mac, answerer.texts().join(QStringLiteral(" | "))));
    if (const QString why = ClickOn(f.controls().Button2); !why.isEmpty())
        return fail(why);
    // The simulator is stopped once the click on Button2 returns, before the boxes and Memo1 are
    // checked.
    sim.stop();
    if (!answerer.boxes.isEmpty())
        return fail(QStringLiteral("the session showed: ") + answerer.texts().join(QStringLiteral(" | ")));
    // The whole list must match in order; the error text gives both counts.
    if (f.Memo1() != lines)
        return fail(QStringLiteral("the session left %1 events, not the %2 asked for").arg(f.Memo1().size()).arg(lines.size()));
    return true;
}
