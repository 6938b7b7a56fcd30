// The INI reader and writer on arbitrary file contents: a value written is read back, and
// the rest of the file survives the write.
#include "site/settings_ini.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

static void check(bool ok)
{
    if (!ok)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char *>(data), qsizetype(size));
    IniValue(content, QStringLiteral("main"), QStringLiteral("DB_path"), QStringLiteral("dflt"));

    const QString value = QStringLiteral("C:\\Access\\DB ;x=y");
    const QByteArray written = IniWithValue(content, QStringLiteral("main"), QStringLiteral("interface"), value);
    check(IniValue(written, QStringLiteral("main"), QStringLiteral("interface"), QString()) == value);
    // Writing the same value again changes nothing.
    check(IniWithValue(written, QStringLiteral("main"), QStringLiteral("interface"), value) == written);
    // The key beside it in the same section keeps its value, also when the write removed a
    // Windows-1251 file's only bytes that are not UTF-8 (seed corpus/ini/codec_flip).
    const QString dbPath = IniValue(content, QStringLiteral("main"), QStringLiteral("DB_path"), QStringLiteral("<none>"));
    check(IniValue(written, QStringLiteral("main"), QStringLiteral("DB_path"), QStringLiteral("<none>")) == dbPath);
    // A Cyrillic value reads back as written, whichever encoding the file is in, and the
    // value written before it stays.
    const QString cyrillic = QStringLiteral("Д:\\База данных");
    const QByteArray both = IniWithValue(written, QStringLiteral("main"), QStringLiteral("DB_path"), cyrillic);
    check(IniValue(both, QStringLiteral("main"), QStringLiteral("DB_path"), QString()) == cyrillic);
    check(IniValue(both, QStringLiteral("main"), QStringLiteral("interface"), QString()) == value);
    // Other keys of the file keep their values.
    const QString other = IniValue(content, QStringLiteral("other"), QStringLiteral("k"), QStringLiteral("<none>"));
    check(IniValue(written, QStringLiteral("other"), QStringLiteral("k"), QStringLiteral("<none>")) == other);
    return 0;
}
