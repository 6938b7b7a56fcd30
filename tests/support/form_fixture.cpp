#include "form_fixture.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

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

bool PickFromList(QComboBox *combo, int row)
{
    QTest::mouseClick(combo, Qt::LeftButton);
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
