#include "form_fixture.h"

FormFixture::FormFixture(KeyVariant variant)
{
    form = std::make_unique<TForm1>(variant, folder());
    // The test programs live in tests/; the helper is built beside the programs.
    form->rawSendHelperPath = QStringLiteral(MOVREL_BINARY_DIR "/movrel-rawsend");
}
