// Loading run against a bare program that does the same database work with Firebird's OO
// API directly: the same three statements prepared once, the same binding per event, one
// full commit per stored event. Both load the same events into databases made alike
// (forced writes on, indexed schema, key history for every key), in the same process.
//
//   bench_dbload [--events N] [--block N] [--keys 6|8]
//
// The program is measured twice: through the window (Button5Click, timed to its box) and
// its core alone (LoadRun with a report that only keeps the counters), each on a database of
// its own.
//
// Prints the rate of each side and the ratios program/bare for a fresh load and for a
// reload in which every event is a duplicate. In the fresh load the sides take turns in
// blocks of N events (default 8192), each block a run of its own (statements prepared per
// run on every side); the reload is one run over all events per side, best of three.
#include "app/message_boxes.h"
#include "db/database.h"
#include "app/tform1.h"
#include "app/date_field.h"
#include "dbload/key_variant.h"
#include "dbload/load_run.h"
#include "link/hex.h"
#include "support/fb_test_db.h"
#include "support/form_fixture.h"

#include <firebird/Interface.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <dlfcn.h>
#include <string>
#include <vector>

using namespace Firebird;

namespace {

// The controller id is written as the dvs value of every event on all three sides; makeDatabase
// stores it as the one fb_dvs row, and the bare program binds it as text of its own length.
const char *kMac = "00112233AB01";
constexpr int kKeys = 5000;         // key numbers 010000 .. 011387, each with a history
constexpr int kFirstKey = 0x010000;

// Event i: one second apart from 2015-01-01 00:00:00, a key out of kKeys (every 97th event
// has no key), codes varying.
QStringList makeEvents(int n)
{
    // Each line is 32 characters of two-digit hex fields: year-2000, month, day, hour, minute,
    // second, six zeros, the key in 6 digits at offset 18, then i%3 and i%40 at offsets 24 and 26,
    // then four zeros; BareSession::load reads the fields back at exactly these offsets.
    QStringList lines;
    lines.reserve(n);
    const QDateTime base(QDate(2015, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 0; i < n; ++i) {
        const QDateTime t = base.addSecs(i);
        // Examples: i = 0 and i = 97 get key 0, which means no key; i = 5001 gets 0x010000 + 1 =
        // 0x010001; keys repeat every 5000 events.
        const int key = i % 97 == 0 ? 0 : kFirstKey + i % kKeys;
        const QDate d = t.date();
        const QTime c = t.time();
        // For i = 1 the time is 2015-01-01 00:00:01, so the fields are year 15, month 1, day 1, 0,
        // 0, 1, key 0x010001, then 1 and 1; the bare loader takes the i%3 field as evnh and the
        // i%40 field as evn.
        lines << FormatHex(int32_t(d.year() - 2000), 2) + FormatHex(int32_t(d.month()), 2)
                + FormatHex(int32_t(d.day()), 2) + FormatHex(int32_t(c.hour()), 2) + FormatHex(int32_t(c.minute()), 2)
                + FormatHex(int32_t(c.second()), 2) + QStringLiteral("000000") + FormatHex(int32_t(key), 6)
                + FormatHex(int32_t(i % 3), 2) + FormatHex(int32_t(i % 40), 2) + QStringLiteral("0000");
    }
    return lines;
}

// A fresh database with forced writes, one controller and two handouts per key.
std::unique_ptr<FbTestDb> makeDatabase(bool onServer)
{
    FbTestDb::Options o;
    o.forcedWrites = true;
    o.onServer = onServer;
    // Any failure to create the database ends the whole process with code 2, before any side is
    // timed.
    auto db = std::make_unique<FbTestDb>(o);
    if (!db->isValid()) {
        std::fprintf(stderr, "cannot create a database: %s\n", qPrintable(db->errorString()));
        std::exit(2);
    }
    db->exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('%1', NULL)").arg(QLatin1String(kMac)));
    for (int handout : {1000, 2000}) {
        // The recursive r yields 0..99 and k their cross product 0..9999, cut to j < kKeys. Each
        // handout adds 5000 rows: id kFirstKey + j, uid '001-' plus j padded to five digits, att
        // on its handout date, usr handout + j. So key 0x010005 has usr 1005 from January 2014 and
        // 2005 from June 2014.
        db->exec(QStringLiteral("INSERT INTO fb_key_h (id, uid, att, usr) "
                                "WITH RECURSIVE r (j) AS (SELECT 0 FROM rdb$database UNION ALL SELECT j + 1 FROM r WHERE j < 99), "
                                "k (j) AS (SELECT a.j * 100 + b.j FROM r a CROSS JOIN r b) "
                                "SELECT %2 + j, '%3-' || LPAD(j, 5, '0'), '%4', CAST(%5 + j AS VARCHAR(20)) FROM k WHERE j < %1")
                     .arg(kKeys)
                     .arg(kFirstKey)
                     .arg(kFirstKey >> 16, 3, 10, QLatin1Char('0'))
                     .arg(handout == 1000 ? QStringLiteral("2014-01-01 00:00:00") : QStringLiteral("2014-06-01 00:00:00"))
                     .arg(handout));
    }
    return db;
}

// ---------------------------------------------------------------------------------------
// The bare program: plain C++ over the OO API, positional parameters written by hand.

struct BareSql {
    // The three statements run per event: a duplicate probe, the latest key holder before the
    // event time, and the insert. The eight-byte form also matches and stores ekey/ekeyh; the
    // six-byte form finds the holder by uid text.
    const char *duplicate;
    const char *keyHolder;
    const char *insert;
};
const BareSql kBareEight{
    "SELECT * FROM fb_evn WHERE dvs=? AND ((uid=?) OR (ekey=?)) AND dt=? AND evn=? AND evnh=?",
    "SELECT usr FROM fb_key_h WHERE id=? AND att<? ORDER by att DESC",
    "INSERT INTO fb_evn (dt,dvs,evn,evnh,uid,idh,usr,ekey,ekeyh) VALUES (?,?,?,?,?,?,?,?,?)",
};
const BareSql kBareSix{
    "SELECT * FROM fb_evn WHERE dvs=? AND uid=? AND dt=? AND evn=? AND evnh=?",
    "SELECT usr FROM fb_key_h WHERE uid=? AND att<? ORDER by att DESC",
    "INSERT INTO fb_evn (dt,dvs,evn,evnh,uid,idh,usr) VALUES (?,?,?,?,?,?,?)",
};

// One prepared statement plus its input and output buffers, laid out by the statement's own
// metadata. Setters write raw values at the metadata offsets, and text() assumes a VARCHAR slot: a
// 2-byte length, then the bytes.
struct BareStatement {
    IStatement *st = nullptr;
    IMessageMetadata *in = nullptr;
    IMessageMetadata *out = nullptr;
    std::vector<unsigned char> inBuf, outBuf;

    void prepare(ThrowStatusWrapper *s, IAttachment *att, ITransaction *tra, const char *sql)
    {
        // SQL dialect 3, with metadata fetched at prepare time so that the later get*Metadata
        // calls use it.
        st = att->prepare(s, tra, 0, sql, 3, IStatement::PREPARE_PREFETCH_METADATA);
        in = st->getInputMetadata(s);
        out = st->getOutputMetadata(s);
        inBuf.assign(in->getMessageLength(s), 0);
        outBuf.assign(out->getMessageLength(s), 0);
        // Every input's null indicator is set to 0, meaning not null, once here; the setters never
        // touch it, so no parameter is ever bound as NULL.
        for (unsigned i = 0; i < in->getCount(s); ++i)
            *reinterpret_cast<short *>(&inBuf[in->getNullOffset(s, i)]) = 0;
    }
    void release()
    {
        // Releases in the reverse order of prepare; only st is reset to null, so calling this a
        // second time would release in and out again.
        if (out)
            out->release();
        if (in)
            in->release();
        if (st)
            st->release(), st = nullptr;
    }
    unsigned char *at(ThrowStatusWrapper *s, unsigned i) { return &inBuf[in->getOffset(s, i)]; }
    void text(ThrowStatusWrapper *s, unsigned i, const char *v, unsigned len)
    {
        unsigned char *p = at(s, i);
        *reinterpret_cast<unsigned short *>(p) = static_cast<unsigned short>(len);
        std::memcpy(p + 2, v, len);
    }
    void int32(ThrowStatusWrapper *s, unsigned i, int32_t v) { std::memcpy(at(s, i), &v, 4); }
    void int64(ThrowStatusWrapper *s, unsigned i, int64_t v) { std::memcpy(at(s, i), &v, 8); }
    void timestamp(ThrowStatusWrapper *s, unsigned i, const ISC_TIMESTAMP &v) { std::memcpy(at(s, i), &v, sizeof v); }
};

int hexDigit(char c)
{
    // Digits map directly. Any other character is folded to lower case with |0x20, so 'A' and 'a'
    // both give 10. There is no check: a non-hex character gives a meaningless value.
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}
int hexPair(const char *p)
{
    return hexDigit(p[0]) * 16 + hexDigit(p[1]);
}

struct BareResult {
    double seconds = 0;
    long loaded = 0;
    long duplicates = 0;
};

class BareSession {
public:
    // Attaches as SYSDBA with the WIN1251 character set and dialect 3. Any Firebird error here
    // goes to fail(), which prints it and ends the process with code 3.
    BareSession(IMaster *master, const QString &path, const QString &password)
        : m_util(master->getUtilInterface()), m_status(master->getStatus())
    {
        ThrowStatusWrapper *s = &m_status;
        try {
            IXpbBuilder *dpb = m_util->getXpbBuilder(s, IXpbBuilder::DPB, nullptr, 0);
            dpb->insertString(s, isc_dpb_user_name, "SYSDBA");
            dpb->insertString(s, isc_dpb_password, password.toUtf8().constData());
            dpb->insertString(s, isc_dpb_lc_ctype, "WIN1251");
            dpb->insertInt(s, isc_dpb_sql_dialect, 3);
            const QByteArray file = path.toLocal8Bit();
            m_att = master->getDispatcher()->attachDatabase(s, file.constData(), dpb->getBufferLength(s),
                                                            dpb->getBuffer(s));
            dpb->dispose();
        } catch (const FbException &e) {
            fail(e);
        }
    }
    ~BareSession()
    {
        // The destructor commits a transaction left open, for example by a run whose last events
        // were all duplicates, and then detaches.
        try {
            if (m_tra)
                m_tra->commit(&m_status);
            m_att->detach(&m_status);
        } catch (const FbException &e) {
            fail(e);
        }
        m_status.dispose();
    }

    // Loads lines [from, to): statements prepared, every line bound, one commit per insert.
    BareResult run(const std::vector<std::string> &lines, size_t from, size_t to, bool eightByte)
    {
        // fail() never returns, so every path either returns a result or ends the process; a
        // std::runtime_error from load is not an FbException and passes through this catch.
        try {
            return load(lines, from, to, eightByte);
        } catch (const FbException &e) {
            fail(e);
        }
    }

private:
    [[noreturn]] void fail(const FbException &e)
    {
        char buf[1024];
        m_util->formatStatus(buf, sizeof buf, e.getStatus());
        std::fprintf(stderr, "bare program: %s\n", buf);
        std::exit(3);
    }
    ITransaction *transaction()
    {
        // Read-committed record version with no waiting on locks, so a write conflict fails at
        // once instead of blocking.
        static const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_nowait, isc_tpb_read_committed,
                                            isc_tpb_rec_version};
        // The transaction starts lazily: load() commits and clears m_tra after every insert, so
        // the next event's statements start a fresh transaction here. Duplicates do not commit, so
        // one transaction spans a run of duplicates.
        if (!m_tra)
            m_tra = m_att->startTransaction(&m_status, sizeof tpb, tpb);
        return m_tra;
    }
    BareResult load(const std::vector<std::string> &lines, size_t from, size_t to, bool eightByte);

    IUtil *m_util;
    ThrowStatusWrapper m_status;
    IAttachment *m_att = nullptr;
    ITransaction *m_tra = nullptr;
};

BareResult BareSession::load(const std::vector<std::string> &lines, size_t from, size_t to, bool eightByte)
{
    ThrowStatusWrapper *s = &m_status;
    IUtil *util = m_util;
    IAttachment *att = m_att;
    BareResult r;
    const BareSql &sql = eightByte ? kBareEight : kBareSix;
    QElapsedTimer timer;
    // The timed span includes preparing the three statements, because every block prepares them
    // again; releasing them is left out of the time.
    timer.start();
    BareStatement dup, holder, ins;
    dup.prepare(s, att, transaction(), sql.duplicate);
    holder.prepare(s, att, transaction(), sql.keyHolder);
    ins.prepare(s, att, transaction(), sql.insert);
    const unsigned dvsLen = unsigned(std::strlen(kMac));
    char uid[13];
    char ekeyh[17];
    for (size_t li = from; li < to; ++li) {
        const char *p = lines[li].c_str();
        const int year = 2000 + hexPair(p), month = hexPair(p + 2), day = hexPair(p + 4);
        const int hour = hexPair(p + 6), minute = hexPair(p + 8), second = hexPair(p + 10);
        // Every event of the list lies in the period of the run.
        ISC_TIMESTAMP dt;
        dt.timestamp_date = util->encodeDate(unsigned(year), unsigned(month), unsigned(day));
        dt.timestamp_time = util->encodeTime(unsigned(hour), unsigned(minute), unsigned(second), 0);
        // uid is the six key digits behind six zeros, 12 characters, for example "000000010005";
        // parsed as hex that gives key 65541, and 0 for an event without a key.
        std::memcpy(uid, "000000", 6);
        std::memcpy(uid + 6, p + 18, 6);
        uid[12] = 0;
        const int64_t key = std::strtoll(uid, nullptr, 16);
        const int32_t evnh = hexPair(p + 24), evn = hexPair(p + 26);

        // Parameters are bound positionally in the order of the WHERE clause: dvs, uid, ekey only
        // in the eight-byte form, dt, evn, evnh; k keeps the index right in both forms.
        unsigned k = 0;
        dup.text(s, k++, kMac, dvsLen);
        dup.text(s, k++, uid, 12);
        if (eightByte)
            dup.int64(s, k++, key);
        dup.timestamp(s, k++, dt);
        dup.int32(s, k++, evn);
        dup.int32(s, k++, evnh);
        IResultSet *rs = dup.st->openCursor(s, transaction(), dup.in, dup.inBuf.data(), dup.out, 0);
        // Any row at all is enough: the event counts as a duplicate and nothing is inserted, so
        // nothing is committed for it.
        const bool found = rs->fetchNext(s, dup.outBuf.data()) == IStatus::RESULT_OK;
        rs->close(s);
        if (found) {
            ++r.duplicates;
            continue;
        }

        int64_t usr = 0;
        // Events without a key skip the holder lookup and are stored with usr 0.
        if (key != 0) {
            if (eightByte) {
                holder.int64(s, 0, key);
            } else {
                char st[16];
                // Rebuilds the fb_key_h uid form from the key: 0x010005 becomes "001-00005", which
                // matches the text makeDatabase wrote for j = 5.
                std::snprintf(st, sizeof st, "%03d-%05d", int((key >> 16) & 0xFF), int(key & 0xFFFF));
                holder.text(s, 0, st, unsigned(std::strlen(st)));
            }
            holder.timestamp(s, 1, dt);
            IResultSet *hr = holder.st->openCursor(s, transaction(), holder.in, holder.inBuf.data(), holder.out, 0);
            // Only the first row is read. Under ORDER BY att DESC that is the latest handout
            // before the event time, so 2015 events get the June 2014 usr, 2000 + j.
            if (hr->fetchNext(s, holder.outBuf.data()) == IStatus::RESULT_OK) {
                const unsigned char *v = &holder.outBuf[holder.out->getOffset(s, 0)];
                const short isNull = *reinterpret_cast<const short *>(&holder.outBuf[holder.out->getNullOffset(s, 0)]);
                if (!isNull) {
                    // usr is read as a VARCHAR: a 2-byte length, then the text, which is parsed as
                    // decimal. A NULL value or empty text leaves usr at 0; trailing non-digits
                    // throw.
                    const unsigned short len = *reinterpret_cast<const unsigned short *>(v);
                    const std::string text(reinterpret_cast<const char *>(v + 2), len);
                    char *end = nullptr;
                    usr = text.empty() ? 0 : std::strtoll(text.c_str(), &end, 10);
                    if (!text.empty() && *end)
                        throw std::runtime_error("user is not an integer: " + text);
                }
            }
            hr->close(s);
        }

        // Insert order: dt, dvs, evn, evnh, uid, idh fixed at 0, usr; the eight-byte form adds
        // ekey and ekeyh, which is "0000" followed by the 12-character uid, 16 characters in all.
        ins.timestamp(s, 0, dt);
        ins.text(s, 1, kMac, dvsLen);
        ins.int32(s, 2, evn);
        ins.int32(s, 3, evnh);
        ins.text(s, 4, uid, 12);
        ins.int64(s, 5, 0);
        ins.int64(s, 6, usr);
        if (eightByte) {
            ins.int64(s, 7, key);
            std::memcpy(ekeyh, "0000", 4);
            std::memcpy(ekeyh + 4, uid, 12);
            ins.text(s, 8, ekeyh, 16);
        }
        ins.st->execute(s, transaction(), ins.in, ins.inBuf.data(), nullptr, nullptr);
        // One commit per stored event, the cost forced writes make heavy; m_tra is cleared so that
        // transaction() starts the next one.
        m_tra->commit(s);
        m_tra = nullptr;
        ++r.loaded;
    }
    r.seconds = timer.nsecsElapsed() / 1e9;
    dup.release();
    holder.release();
    ins.release();
    return r;
}

// ---------------------------------------------------------------------------------------
// The program: the main window's loading run, timed from the press of Button5 until the
// "Выполнено" box appears.

struct ProgramResult {
    double seconds = 0;
    QString loaded, duplicates;
};

// The event list a download session from the simulator leaves, the period set to 2015 again.
void downloadList(TForm1 &form, const QStringList &lines)
{
    QString why;
    if (!DownloadEventList(form, lines, QLatin1String(kMac), &why)) {
        std::fprintf(stderr, "download: %s\n", qPrintable(why));
        std::exit(1);
    }
    form.controls().PlannerDatePicker2->setDateTime(QDateTime(QDate(2015, 1, 1), QTime(0, 0)));
    form.controls().PlannerDatePicker3->setDateTime(QDateTime(QDate(2015, 12, 31), QTime(0, 0)));
}

ProgramResult programLoad(TForm1 &form)
{
    ProgramResult r;
    QElapsedTimer timer;
    QString seen;
    // The button's handler shows its result in a modal box, which runs a nested event loop; this 1
    // ms timer fires inside that loop. The first visible box stops the clock and keeps its text,
    // and every box is closed with Ok so that click() can return.
    QTimer answer;
    answer.setInterval(1);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            if (box->isVisible() && seen.isEmpty()) {
                r.seconds = timer.nsecsElapsed() / 1e9;
                seen = box->text();
            }
            box->done(QMessageBox::Ok);
        }
    });
    answer.start();
    timer.start();
    form.controls().Button5->click();
    // Only the first box counts: any other text, or no box at all, means the run did not finish,
    // and the process ends with code 4.
    if (seen != QStringLiteral("Выполнено")) {
        std::fprintf(stderr, "program: the run ended with \"%s\"\n", qPrintable(seen));
        std::exit(4);
    }
    // The counts are taken as the window's label text; pass() turns them into numbers with toLong,
    // which gives 0 for text that is not a number.
    r.loaded = form.controls().Label11->text();
    r.duplicates = form.controls().Label12->text();
    return r;
}

// The core alone: the same lines and period through LoadRun, no window.
ProgramResult coreLoad(FbDatabase &db, KeyVariant keys, const QStringList &lines)
{
    const LoadRequest request{LineBlock::fromList(lines), QDate(2015, 1, 1), QDate(2015, 12, 31), QString(), QLatin1String(kMac)};
    LoadCounters seen;
    QElapsedTimer timer;
    timer.start();
    // The progress callback keeps only the latest report, so the check below sees whether the
    // final counters were reported.
    const LoadCounters c = LoadRun(&db, keys).run(request, [&seen](const LoadCounters &now) { seen = now; });
    ProgramResult r;
    r.seconds = timer.nsecsElapsed() / 1e9;
    if (seen.lines != c.lines) {
        std::fprintf(stderr, "core: the last report was not the end of the run\n");
        std::exit(4);
    }
    r.loaded = QString::number(c.loaded);
    r.duplicates = QString::number(c.duplicates);
    return r;
}

void printCore(int events, const ProgramResult &c, const BareResult &b, double goal)
{
    // Rates are events per second, so the ratio core/bare equals bare seconds over core seconds:
    // bare 10 s against core 11 s gives 0.909, which meets a goal of 0.9.
    const double coreRate = events / c.seconds;
    const double bareRate = events / b.seconds;
    std::printf("   core (LoadRun alone) %.2f s (%.0f events/s, loaded %s, duplicates %s); ratio core/bare %.3f "
                "(goal >= %.1f)\n",
                c.seconds, coreRate, qPrintable(c.loaded), qPrintable(c.duplicates), coreRate / bareRate, goal);
    std::fflush(stdout);
}

void printPass(const char *name, int events, const ProgramResult &p, const BareResult &b, double goal)
{
    const double programRate = events / p.seconds;
    const double bareRate = events / b.seconds;
    std::printf("%s: program %.2f s (%.0f events/s, loaded %s, duplicates %s); bare %.2f s (%.0f events/s, loaded %ld, "
                "duplicates %ld); ratio %.3f (goal >= %.1f)\n",
                name, p.seconds, programRate, qPrintable(p.loaded), qPrintable(p.duplicates), b.seconds, bareRate,
                b.loaded, b.duplicates, programRate / bareRate, goal);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    // Offscreen unless the caller chose a platform, so the window and its boxes need no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int events = 196608;
    int block = 8192;
    bool eightByte = true;
    bool onServer = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--events") && i + 1 < args.size())
            events = args[++i].toInt();
        else if (args[i] == QLatin1String("--block") && i + 1 < args.size())
            block = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--keys") && i + 1 < args.size())
            eightByte = args[++i] != QLatin1String("6");
        else if (args[i] == QLatin1String("--server"))
            onServer = true;
        else {
            std::fprintf(stderr, "usage: bench_dbload [--events N] [--block N] [--keys 6|8] [--server]\n");
            return 1;
        }
    }
    if (events <= 0)
        return 1;
    if (onServer && !FbTestDb::serverUnavailableReason().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(FbTestDb::serverUnavailableReason()));
        return 2;
    }

    const QStringList lines = makeEvents(events);
    std::vector<std::string> bareLines;
    bareLines.reserve(lines.size());
    for (const QString &l : lines)
        bareLines.push_back(l.toStdString());

    // The bare side talks to the same client library FbTestDb names, resolving its master
    // interface by hand instead of going through FbDatabase.
    void *lib = dlopen(QFile::encodeName(FbTestDb::clientLibrary()).constData(), RTLD_NOW | RTLD_LOCAL);
    auto getMaster = lib ? reinterpret_cast<IMaster *(*)()>(dlsym(lib, "fb_get_master_interface")) : nullptr;
    if (!getMaster) {
        std::fprintf(stderr, "cannot load %s\n", qPrintable(FbTestDb::clientLibrary()));
        return 2;
    }
    IMaster *master = getMaster();

    std::printf("bench_dbload: %d events, %s keys, forced writes on, %d keys with two handouts each, %s\n", events,
                eightByte ? "8-byte" : "6-byte", kKeys,
                onServer ? qPrintable(QStringLiteral("server ") + FbTestDb::serverAddress()) : "embedded");
    std::fflush(stdout);

    // Three separate databases built the same way, one per side, so that each side stores every
    // event itself and the fresh load meets no duplicates.
    auto programDb = makeDatabase(onServer);
    auto bareDb = makeDatabase(onServer);
    auto coreDb = makeDatabase(onServer);
    const KeyVariant keys = eightByte ? KeyVariant::EightByte : KeyVariant::SixByte;
    FbDatabase coreConnection;
    coreConnection.connect(FbTestDb::clientLibrary(), coreDb->attachName(), coreDb->user(), coreDb->password());

    FormFixture fx(keys);
    TForm1 &form = *fx.form;
    form.pFIBDatabase12 = std::make_unique<FbDatabase>();
    form.pFIBDatabase12->connect(FbTestDb::clientLibrary(), programDb->attachName(), programDb->user(),
                                 programDb->password());
    // Whatever the new window reports at once (e.g. a busy UDP port) is answered here,
    // outside the timed runs.
    {
        // Boxes the new window shows are closed every 5 ms for 50 ms of event processing, before
        // any timing starts.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                box->done(QMessageBox::Ok);
        });
        closer.start(5);
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 50)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // The period is set to all of 2015, the year of every generated event; downloadList sets it
    // again before each run.
    form.controls().PlannerDatePicker2->setDateTime(QDateTime(QDate(2015, 1, 1), QTime(0, 0)));
    form.controls().PlannerDatePicker3->setDateTime(QDateTime(QDate(2015, 12, 31), QTime(0, 0)));

    // Forced writes make every commit wait for the disk, whose speed drifts on a shared
    // machine: the two sides take turns, block by block, so that both see the same disk.
    BareSession bare(master, bareDb->attachName(), bareDb->password());
    // With the defaults, 196608 events in blocks of 8192 make 24 blocks. Each block hands the
    // program and the core the same slice and the bare side the same index range, and the
    // per-block times and counts are summed.
    auto pass = [&](const char *name, double goal) {
        ProgramResult p, c;
        BareResult b;
        long programLoaded = 0, programDuplicates = 0, coreLoaded = 0, coreDuplicates = 0;
        for (int from = 0; from < events; from += block) {
            const int to = std::min(events, from + block);
            const QStringList part = lines.mid(from, to - from);
            downloadList(form, part);
            ProgramResult pr, cr;
            BareResult br;
            // Each side goes first in every third block.
            const std::function<void()> sides[] = {
                [&] { pr = programLoad(form); },
                [&] { br = bare.run(bareLines, size_t(from), size_t(to), eightByte); },
                [&] { cr = coreLoad(coreConnection, keys, part); },
            };
            // The turn rotates with the block index: block 0 runs program, bare, core; block 1
            // runs bare, core, program; block 2 runs core, program, bare; over 24 blocks each side
            // goes first 8 times.
            const int first = (from / block) % 3;
            for (int k = 0; k < 3; ++k)
                sides[(first + k) % 3]();
            c.seconds += cr.seconds;
            coreLoaded += cr.loaded.toLong();
            coreDuplicates += cr.duplicates.toLong();
            p.seconds += pr.seconds;
            programLoaded += pr.loaded.toLong();
            programDuplicates += pr.duplicates.toLong();
            b.seconds += br.seconds;
            b.loaded += br.loaded;
            b.duplicates += br.duplicates;
        }
        p.loaded = QString::number(programLoaded);
        p.duplicates = QString::number(programDuplicates);
        c.loaded = QString::number(coreLoaded);
        c.duplicates = QString::number(coreDuplicates);
        printPass(name, events, p, b, goal);
        printCore(events, c, b, goal);
    };
    pass("fresh load", 0.9);

    // The reload is bound by the processor, not the disk: one run over the whole list per
    // side, three times in turn, the best of each.
    {
        ProgramResult p, c;
        BareResult b;
        // The fresh load has already stored every event in each side's own database, so this full
        // list makes every event a duplicate on every side.
        downloadList(form, lines);
        for (int round = 0; round < 3; ++round) {
            const ProgramResult pr = programLoad(form);
            const BareResult br = bare.run(bareLines, 0, size_t(events), eightByte);
            const ProgramResult cr = coreLoad(coreConnection, keys, lines);
            // Each side keeps the whole result of its fastest round, counts included, and is
            // compared on that.
            if (round == 0 || pr.seconds < p.seconds)
                p = pr;
            if (round == 0 || br.seconds < b.seconds)
                b = br;
            if (round == 0 || cr.seconds < c.seconds)
                c = cr;
        }
        printPass("all-duplicates reload (best of 3)", events, p, b, 0.8);
        printCore(events, c, b, 0.8);
    }

    // A row count and a usr sum for each database check that all three sides stored the same
    // events with the same holders. It is read before the program's connection is closed.
    const QString programRows = programDb->value(QStringLiteral("SELECT COUNT(*) || '/' || SUM(usr) FROM fb_evn"));
    form.pFIBDatabase12->disconnect();
    coreConnection.disconnect();
    std::printf("rows/sum of usr: program %s, bare %s, core %s\n", qPrintable(programRows),
                qPrintable(bareDb->value(QStringLiteral("SELECT COUNT(*) || '/' || SUM(usr) FROM fb_evn"))),
                qPrintable(coreDb->value(QStringLiteral("SELECT COUNT(*) || '/' || SUM(usr) FROM fb_evn"))));
    return 0;
}
