#include "form_fixture.h"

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
    QByteArray text = "[main]\r\ninterface=lo\r\nDB_path=" + dbPath.toUtf8() + "\r\n";
    if (!password.isEmpty())
        text += "DB_pass=" + password.toUtf8() + "\r\n";
    return ini.open(QIODevice::WriteOnly) && ini.write(text) == text.size();
}

DatabaseSite::DatabaseSite(const FbTestDb::Options &options, const QString &controller)
    : db(options, options.onServer ? QString() : dir.path() + QStringLiteral("/DB"))
{
    if (!db.isValid())
        return;
    // A database without tables lists no controller.
    if (options.withSchema)
        db.exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('%1', '7F000001')").arg(controller));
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
    QTest::qWait(20);
    answers.boxes.removeIf([](const SeenBox &b) { return b.text.contains(QLatin1String("7714")); });
    return form;
}

std::unique_ptr<TForm1> StartProgram(const DatabaseSite &site, KeyVariant variant, ModalAnswerer &answers)
{
    return StartProgram(site.folder(), variant, answers);
}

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
    return window && window->close() && !f.isVisible();
}

namespace {

bool typeOver(QWidget *field, const QString &text)
{
    QApplication::setActiveWindow(field->window()); // back from a box
    QTest::mouseClick(field, Qt::LeftButton);
    QWidget *focused = QApplication::focusWidget();
    if (!focused)
        return false;
    // The whole text selected from its end, and deleted (the MAC field takes no Ctrl+A).
    QTest::keyClick(focused, Qt::Key_End);
    QTest::keyClick(focused, Qt::Key_Home, Qt::ShiftModifier);
    QTest::keyClick(focused, Qt::Key_Delete);
    QTest::keyClicks(focused, text);
    return true;
}

bool setIpMode(TForm1 &f, const QString &mac)
{
    if (!ShowWindow(f))
        return false;
    if (!f.controls().RadioButton2->isChecked())
        QTest::mouseClick(f.controls().RadioButton2, Qt::LeftButton);
    if (!f.controls().RadioButton2->isChecked())
        return false;
    if (f.controls().edit1->currentText() != mac && !typeOver(f.controls().edit1->lineEdit(), mac))
        return false;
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
    // An editable list (the MAC field) opens from its arrow; a click on its text edits it.
    QPoint at = combo->rect().center();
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
        return false;
    // A release this soon after the click that opened it would be taken for the end of that
    // click (press, drag, release picks too); the operator's second click comes later.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    const QRect entry = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, entry.center());
    return QTest::qWaitFor([list] { return !list->isVisible(); }, 2000);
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
    for (const auto &[id, ip] : controllers)
        f.db->exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('%1', %2)")
                       .arg(id, ip.isEmpty() ? QStringLiteral("NULL") : QLatin1Char('\'') + ip + QLatin1Char('\'')));
    f.form->captureDeviceSource = [devices] { return std::optional<QList<CaptureDevice>>(devices); };
    f.form->registry = std::make_shared<FixedRegistry>();
    ModalAnswerer answerer;
    f.form->FormCreate();
    if (why)
        *why = answerer.texts().join(QStringLiteral(" | "));
    return !f.form->startupStopped() && answerer.boxes.isEmpty();
}

bool UseMacMode(TForm1 &f, const QString &address)
{
    if (!f.isVisible()) {
        f.show();
        if (!QTest::qWaitForWindowExposed(&f))
            return false;
    }
    QTest::mouseClick(f.controls().RadioButton1, Qt::LeftButton);
    if (!f.controls().RadioButton1->isChecked() || !f.controls().ComboBox1->isVisible())
        return false;
    // The operator reads the address at the start of each row.
    int row = -1;
    for (int i = 0; i < f.controls().ComboBox1->count(); ++i) {
        if (f.controls().ComboBox1->itemText(i).startsWith(QLatin1Char('[') + address + QStringLiteral("] ")))
            row = i;
    }
    if (row < 0)
        return false;
    if (f.controls().ComboBox1->currentIndex() != row && !PickFromList(f.controls().ComboBox1, row))
        return false;
    return f.controls().ComboBox1->currentIndex() == row && f.SelectedAdapterIndex() == row;
}

void TypeMac(TForm1 &f, const QString &mac)
{
    QVERIFY(typeOver(f.controls().edit1->lineEdit(), mac));
}

QByteArray MemoryImageOf(const QStringList &lines)
{
    constexpr int kImageBytes = 6144 * 512;
    constexpr int kRecordBytes = 16;
    QByteArray image(kImageBytes, '\xFF');
    for (qsizetype i = 0; i < lines.size() && (i + 1) * kRecordBytes <= kImageBytes; ++i) {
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
    QTest::mouseClick(f.controls().Button2, Qt::LeftButton);
    sim.stop();
    if (!answerer.boxes.isEmpty())
        return fail(QStringLiteral("the session showed: ") + answerer.texts().join(QStringLiteral(" | ")));
    if (f.Memo1() != lines)
        return fail(QStringLiteral("the session left %1 events, not the %2 asked for").arg(f.Memo1().size()).arg(lines.size()));
    return true;
}
