#include "site/registry.h"
#include "base/movrel_error.h"

#include <windows.h>

namespace {

// Read only, in the 64-bit view whatever the program's own bitness: opening for full access
// fails for every user who is not an administrator.
constexpr REGSAM kAccess = KEY_READ | KEY_WOW64_64KEY;

QString SubKey(const QString &key)
{
    QString k = key;
    while (k.startsWith(QLatin1Char('\\')))
        k.remove(0, 1);
    return k;
}

class OpenKey {
public:
    explicit OpenKey(const QString &key)
    {
        const std::wstring name = SubKey(key).toStdWString();
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, kAccess, &m_key) != ERROR_SUCCESS)
            m_key = nullptr;
    }
    ~OpenKey()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    OpenKey(const OpenKey &) = delete;
    OpenKey &operator=(const OpenKey &) = delete;
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

class WindowsRegistry : public Registry {
public:
    bool keyExists(const QString &key) const override { return OpenKey(key).get() != nullptr; }

    QStringList subKeyNames(const QString &key) const override
    {
        QStringList names;
        const OpenKey k(key);
        if (!k.get())
            return names;
        // Key names are at most 255 characters.
        wchar_t name[256];
        for (DWORD i = 0;; ++i) {
            DWORD length = 256;
            const LONG rc = RegEnumKeyExW(k.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (rc != ERROR_SUCCESS)
                break;
            names << QString::fromWCharArray(name, int(length));
        }
        return names;
    }

    std::optional<QString> readString(const QString &key, const QString &name) const override
    {
        const OpenKey k(key);
        if (!k.get())
            return std::nullopt;
        const std::wstring value = name.toStdWString();
        DWORD type = 0, size = 0;
        if (RegQueryValueExW(k.get(), value.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        std::wstring data;
        // The value may grow between asking its size and reading it: asked again with the new size.
        for (int attempt = 0;; ++attempt) {
            if (type != REG_SZ && type != REG_EXPAND_SZ)
                throw MovrelError(QStringLiteral("Invalid data type for '%1'").arg(name));
            data.assign(size / sizeof(wchar_t) + 1, L'\0');
            DWORD got = DWORD(data.size() * sizeof(wchar_t));
            const LONG rc = RegQueryValueExW(k.get(), value.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(data.data()), &got);
            if (rc == ERROR_SUCCESS) {
                if (type != REG_SZ && type != REG_EXPAND_SZ)
                    throw MovrelError(QStringLiteral("Invalid data type for '%1'").arg(name));
                data.resize(got / sizeof(wchar_t));
                break;
            }
            if (rc != ERROR_MORE_DATA || attempt >= 8)
                return std::nullopt;
            size = got; // the size it has now
        }
        // The stored string may or may not end with its terminating zero.
        while (!data.empty() && data.back() == L'\0')
            data.pop_back();
        return QString::fromStdWString(data);
    }
};

} // namespace

std::shared_ptr<const Registry> SystemRegistry()
{
    return std::make_shared<WindowsRegistry>();
}
