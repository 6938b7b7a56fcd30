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
#include "modal_answerer.h"
#include "site/registry.h"

FormFixture::FormFixture(KeyVariant variant)
{
    form = std::make_unique<TForm1>(variant, folder());
    // The test programs live in tests/; the helper is built beside the programs.
    form->rawSendHelperPath = QStringLiteral(MOVREL_BINARY_DIR "/movrel-rawsend");
}

void UseIpMode(TForm1 &f, const QString &mac)
{
    f.RadioButton2->setChecked(true);
    f.edit1->setEditText(mac);
    f.Edit4->setText(QStringLiteral("127.0.0.1"));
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
    QTest::mouseClick(f.RadioButton1, Qt::LeftButton);
    if (!f.RadioButton1->isChecked() || !f.ComboBox1->isVisible())
        return false;
    // The operator reads the address at the start of each row.
    int row = -1;
    for (int i = 0; i < f.ComboBox1->count(); ++i) {
        if (f.ComboBox1->itemText(i).startsWith(QLatin1Char('[') + address + QStringLiteral("] ")))
            row = i;
    }
    if (row < 0)
        return false;
    if (f.ComboBox1->currentIndex() != row && !PickFromList(f.ComboBox1, row))
        return false;
    return f.ComboBox1->currentIndex() == row && SelectedAdapterIndex == row;
}

void TypeMac(TForm1 &f, const QString &mac)
{
    QTest::mouseClick(f.edit1->lineEdit(), Qt::LeftButton);
    QWidget *field = QApplication::focusWidget();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, mac);
}

void SetEventList(TForm1 &f, const QStringList &lines, const QString &controller)
{
    f.Memo1 = lines;
    f.Memo1Controller = controller;
    f.Button5->setEnabled(!lines.isEmpty());
    f.Button6->setEnabled(!lines.isEmpty());
}
