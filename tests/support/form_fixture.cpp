#include "form_fixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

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
