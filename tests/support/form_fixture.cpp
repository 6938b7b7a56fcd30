#include "form_fixture.h"

FormFixture::FormFixture(KeyVariant variant)
{
    form = std::make_unique<TForm1>(variant, folder());
}
