// A Windows console program that checks a Firebird client library on its own: it loads the
// given fbclient.dll by full path, attaches to a database with lc_ctype WIN1251 and dialect 3,
// adds a row to fb_dvs, reads the table back and asks the server how it sees this attachment.
//
//   fbclient_probe.exe <fbclient.dll> <host:path> <user> <password file> <id in UTF-8> <ip>
//
// The password is read from a file so that it never appears on a command line. Output is one
// "key: value" line per fact, text in UTF-8; exit code 0 only when every step worked.

#include <windows.h>
#include <shellapi.h>

#include <firebird/Interface.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Firebird::IMaster;
using FbException = Firebird::FbException;
using Status = Firebird::ThrowStatusWrapper;

// The connection's character set is WIN1251: text parameters go out as code page 1251 bytes.
std::string recode(const std::string &in, UINT from, UINT to)
{
    if (in.empty())
        return in;
    const int wlen = MultiByteToWideChar(from, 0, in.data(), int(in.size()), nullptr, 0);
    std::wstring w(size_t(wlen), L'\0');
    MultiByteToWideChar(from, 0, in.data(), int(in.size()), w.data(), wlen);
    const int len = WideCharToMultiByte(to, 0, w.data(), wlen, nullptr, 0, nullptr, nullptr);
    std::string out(size_t(len), '\0');
    WideCharToMultiByte(to, 0, w.data(), wlen, out.data(), len, nullptr, nullptr);
    return out;
}

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Every column of the probe's queries is a VARCHAR (the queries cast to it): length + bytes.
std::vector<std::string> readRow(Status &st, Firebird::IMessageMetadata *meta, const unsigned char *buf)
{
    std::vector<std::string> row;
    const unsigned n = meta->getCount(&st);
    for (unsigned i = 0; i < n; ++i) {
        if (*reinterpret_cast<const short *>(buf + meta->getNullOffset(&st, i))) {
            row.push_back("<null>");
            continue;
        }
        const unsigned char *p = buf + meta->getOffset(&st, i);
        switch (meta->getType(&st, i) & ~1u) {
        case SQL_VARYING: {
            unsigned short len;
            std::memcpy(&len, p, sizeof len);
            row.emplace_back(reinterpret_cast<const char *>(p + 2), len);
            break;
        }
        case SQL_TEXT:
            row.emplace_back(reinterpret_cast<const char *>(p), meta->getLength(&st, i));
            break;
        default:
            row.push_back("<type " + std::to_string(meta->getType(&st, i)) + ">");
        }
    }
    return row;
}

std::vector<std::vector<std::string>> query(Status &st, Firebird::IAttachment *att,
                                            Firebird::ITransaction *tra, const char *sql)
{
    Firebird::IStatement *stmt = att->prepare(&st, tra, 0, sql, 3, Firebird::IStatement::PREPARE_PREFETCH_METADATA);
    Firebird::IMessageMetadata *meta = stmt->getOutputMetadata(&st);
    std::vector<unsigned char> buf(meta->getMessageLength(&st));
    Firebird::IResultSet *rs = stmt->openCursor(&st, tra, nullptr, nullptr, meta, 0);
    std::vector<std::vector<std::string>> rows;
    while (rs->fetchNext(&st, buf.data()) == Firebird::IStatus::RESULT_OK)
        rows.push_back(readRow(st, meta, buf.data()));
    rs->close(&st);
    meta->release();
    stmt->free(&st);
    return rows;
}

// Fills a VARCHAR input parameter, as many bytes as the column takes at most.
void putVarchar(Status &st, Firebird::IMessageMetadata *meta, unsigned i, unsigned char *buf, const std::string &bytes)
{
    unsigned char *p = buf + meta->getOffset(&st, i);
    const unsigned short len = static_cast<unsigned short>(bytes.size());
    std::memcpy(p, &len, sizeof len);
    std::memcpy(p + 2, bytes.data(), bytes.size());
    *reinterpret_cast<short *>(buf + meta->getNullOffset(&st, i)) = 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s FBCLIENT.DLL HOST:PATH USER PASSWORD_FILE ID IP\n", argv[0]);
        return 2;
    }
    const char *dllPath = argv[1];
    const char *database = argv[2];
    const char *user = argv[3];
    std::string password;
    {
        std::ifstream f(argv[4], std::ios::binary);
        if (!f || !std::getline(f, password)) {
            std::fprintf(stderr, "cannot read the password file\n");
            return 2;
        }
        while (!password.empty() && (password.back() == '\r' || password.back() == '\n'))
            password.pop_back();
    }
    // The id as the operating system passed it (UTF-16), not through the ANSI code page.
    std::string idUtf8;
    {
        int n = 0;
        LPWSTR *wargv = CommandLineToArgvW(GetCommandLineW(), &n);
        if (!wargv || n != argc) {
            std::fprintf(stderr, "cannot read the command line\n");
            return 2;
        }
        const std::wstring w(wargv[5]);
        const int len = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
        idUtf8.assign(size_t(len), '\0');
        WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), idUtf8.data(), len, nullptr, nullptr);
        LocalFree(wargv);
    }
    const std::string id1251 = recode(idUtf8, CP_UTF8, 1251);
    const std::string ip = argv[6];

    // By full path, never through the DLL search order.
    HMODULE lib = LoadLibraryExA(dllPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!lib) {
        std::fprintf(stderr, "LoadLibrary failed: error %lu\n", GetLastError());
        return 1;
    }
    char loaded[MAX_PATH] = {};
    GetModuleFileNameA(lib, loaded, MAX_PATH);
    std::printf("library: %s\n", loaded);

    using GetMaster = IMaster *(ISC_EXPORT *)();
    auto getMaster = reinterpret_cast<GetMaster>(reinterpret_cast<void *>(GetProcAddress(lib, "fb_get_master_interface")));
    if (!getMaster) {
        std::fprintf(stderr, "fb_get_master_interface not found\n");
        return 1;
    }
    IMaster *master = getMaster();
    Firebird::IUtil *util = master->getUtilInterface();
    Firebird::IStatus *rawStatus = master->getStatus();
    Status st(rawStatus);

    int rc = 1;
    Firebird::IAttachment *att = nullptr;
    Firebird::ITransaction *tra = nullptr;
    try {
        char version[256] = {};
        struct VersionCallback : Firebird::IVersionCallbackImpl<VersionCallback, Status> {
            char *out;
            explicit VersionCallback(char *o) : out(o) {}
            void callback(Status *, const char *text) override
            {
                if (!*out)
                    std::snprintf(out, 256, "%s", text);
            }
        };

        Firebird::IXpbBuilder *dpb = util->getXpbBuilder(&st, Firebird::IXpbBuilder::DPB, nullptr, 0);
        dpb->insertString(&st, isc_dpb_user_name, user);
        dpb->insertString(&st, isc_dpb_password, password.c_str());
        dpb->insertString(&st, isc_dpb_lc_ctype, "WIN1251");
        dpb->insertInt(&st, isc_dpb_sql_dialect, 3);
        att = master->getDispatcher()->attachDatabase(&st, database, dpb->getBufferLength(&st), dpb->getBuffer(&st));
        dpb->dispose();
        std::printf("attached: %s\n", database);

        VersionCallback cb(version);
        util->getFbVersion(&st, att, &cb);
        std::printf("server: %s\n", version);

        Firebird::IXpbBuilder *tpb = util->getXpbBuilder(&st, Firebird::IXpbBuilder::TPB, nullptr, 0);
        tpb->insertTag(&st, isc_tpb_write);
        tpb->insertTag(&st, isc_tpb_nowait);
        tpb->insertTag(&st, isc_tpb_read_committed);
        tpb->insertTag(&st, isc_tpb_rec_version);
        tra = att->startTransaction(&st, tpb->getBufferLength(&st), tpb->getBuffer(&st));
        tpb->dispose();

        // How the server sees this attachment: the authentication plugin that let it in, the
        // wire's encryption, the remote process (a Windows path under Wine) and the charset.
        for (const auto &row : query(st, att, tra,
                 "SELECT CAST(a.MON$AUTH_METHOD AS VARCHAR(31)), CAST(a.MON$REMOTE_PROTOCOL AS VARCHAR(10)),"
                 " CAST(RDB$GET_CONTEXT('SYSTEM', 'WIRE_ENCRYPTED') AS VARCHAR(5)),"
                 " CAST(a.MON$REMOTE_PROCESS AS VARCHAR(255) CHARACTER SET WIN1251),"
                 " CAST(TRIM(c.RDB$CHARACTER_SET_NAME) AS VARCHAR(31))"
                 " FROM MON$ATTACHMENTS a JOIN RDB$CHARACTER_SETS c ON c.RDB$CHARACTER_SET_ID = a.MON$CHARACTER_SET_ID"
                 " WHERE a.MON$ATTACHMENT_ID = CURRENT_CONNECTION")) {
            std::printf("auth method: %s\n", row[0].c_str());
            std::printf("protocol: %s\n", row[1].c_str());
            std::printf("wire encrypted: %s\n", row[2].c_str());
            std::printf("remote process: %s\n", recode(row[3], 1251, CP_UTF8).c_str());
            std::printf("charset: %s\n", row[4].c_str());
        }

        Firebird::IStatement *ins = att->prepare(&st, tra, 0, "INSERT INTO fb_dvs (id, ip) VALUES (?, ?)", 3, 0);
        Firebird::IMessageMetadata *inMeta = ins->getInputMetadata(&st);
        std::vector<unsigned char> inBuf(inMeta->getMessageLength(&st));
        putVarchar(st, inMeta, 0, inBuf.data(), id1251);
        putVarchar(st, inMeta, 1, inBuf.data(), ip);
        ins->execute(&st, tra, inMeta, inBuf.data(), nullptr, nullptr);
        inMeta->release();
        ins->free(&st);
        tra->commit(&st);
        tra = nullptr;
        std::printf("inserted: id %s (WIN1251 %s), ip %s\n", idUtf8.c_str(), hex(id1251).c_str(), ip.c_str());

        tra = att->startTransaction(&st, 0, nullptr);
        for (const auto &row : query(st, att, tra, "SELECT id, ip FROM fb_dvs ORDER BY id"))
            std::printf("row: id %s (WIN1251 %s), ip %s\n", recode(row[0], 1251, CP_UTF8).c_str(),
                        hex(row[0]).c_str(), row[1].c_str());
        tra->commit(&st);
        tra = nullptr;

        att->detach(&st);
        att = nullptr;
        std::printf("detached\n");
        rc = 0;
    } catch (const FbException &e) {
        char text[1024];
        util->formatStatus(text, sizeof text, e.getStatus());
        std::fprintf(stderr, "Firebird error: %s\n", text);
        if (tra)
            tra->release();
        if (att)
            att->release();
    }
    rawStatus->dispose();
    std::fflush(stdout);
    return rc;
}
