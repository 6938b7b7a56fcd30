#pragma once
// A real main window in a temporary folder that plays the program file's folder.
#include "app/tform1.h"

#include <QTemporaryDir>
#include <memory>

struct FormFixture {
    explicit FormFixture(KeyVariant variant = KeyVariant::EightByte);
    QString folder() const { return dir.path() + QLatin1Char('/'); }
    QTemporaryDir dir;
    std::unique_ptr<TForm1> form;
};
