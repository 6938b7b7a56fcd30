#include "fb_test_db.h"

#include "app/fb_client.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

FbTestDb::FbTestDb()
{
    create(Options(), QString());
}

FbTestDb::FbTestDb(const Options &options, const QString &folder)
{
    create(options, folder);
}

FbTestDb::FbTestDb(const QString &folder)
{
    create(Options(), folder);
}

FbTestDb::~FbTestDb()
{
    if (!m_keep && !m_folder.isEmpty())
        QFile::remove(path());
}

QString FbTestDb::clientLibrary()
{
    static const QString path = FbSystemClientLibrary();
    return path;
}

QStringList FbTestDb::schemaStatements(bool withIndexes)
{
    QStringList s = {
        QStringLiteral("CREATE TABLE fb_dvs (id VARCHAR(12) NOT NULL PRIMARY KEY, ip VARCHAR(8))"),
        QStringLiteral("CREATE TABLE fb_evn (dt TIMESTAMP, dvs VARCHAR(12), evn INTEGER, evnh INTEGER, "
                       "uid VARCHAR(12), idh BIGINT, usr BIGINT, ekey BIGINT, ekeyh VARCHAR(16))"),
        QStringLiteral("CREATE TABLE fb_key_h (id BIGINT, uid VARCHAR(9), att TIMESTAMP, usr VARCHAR(20))"),
    };
    if (withIndexes) {
        s << QStringLiteral("CREATE INDEX fb_evn_dt_dvs ON fb_evn (dt, dvs)")
          << QStringLiteral("CREATE INDEX fb_key_h_id_att ON fb_key_h (id, att)")
          << QStringLiteral("CREATE INDEX fb_key_h_uid_att ON fb_key_h (uid, att)");
    }
    return s;
}

void FbTestDb::create(const Options &options, const QString &folder)
{
    if (folder.isEmpty()) {
        m_tempDir = std::make_unique<QTemporaryDir>();
        if (!m_tempDir->isValid()) {
            m_error = QStringLiteral("cannot create a temporary folder");
            return;
        }
        m_folder = m_tempDir->path();
    } else {
        m_folder = QDir::cleanPath(folder);
        if (!QDir().mkpath(m_folder)) {
            m_error = QStringLiteral("cannot create %1").arg(m_folder);
            return;
        }
    }
    if (clientLibrary().isEmpty()) {
        m_error = QStringLiteral("libfbclient.so.2 not found (package libfbclient2)");
        return;
    }
    const QString isql = QStandardPaths::findExecutable(QStringLiteral("isql-fb"));
    const QString gfix = QStandardPaths::findExecutable(QStringLiteral("gfix"));
    if (isql.isEmpty() || gfix.isEmpty()) {
        m_error = QStringLiteral("isql-fb or gfix not found (package firebird3.0-utils)");
        return;
    }
    QString script = QStringLiteral("SET SQL DIALECT 3;\nCREATE DATABASE '%1' USER 'SYSDBA' PASSWORD 'masterkey' "
                                    "PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1251;\n")
                         .arg(QString(path()).replace(QLatin1Char('\''), QStringLiteral("''")));
    if (options.withSchema) {
        for (const QString &statement : schemaStatements(options.withIndexes))
            script += statement + QStringLiteral(";\n");
        script += QStringLiteral("COMMIT;\n");
    }
    QProcess p;
    p.start(isql, {QStringLiteral("-q"), QStringLiteral("-bail")});
    p.write(script.toUtf8());
    p.closeWriteChannel();
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0
        || !QFile::exists(path())) {
        m_error = QStringLiteral("isql-fb failed: %1 %2")
                      .arg(QString::fromLocal8Bit(p.readAllStandardError()), QString::fromLocal8Bit(p.readAllStandardOutput()));
        return;
    }
    if (!options.forcedWrites) {
        QProcess g;
        g.start(gfix, {QStringLiteral("-write"), QStringLiteral("async"), path()});
        if (!g.waitForFinished(60000) || g.exitCode() != 0) {
            m_error = QStringLiteral("gfix failed: %1").arg(QString::fromLocal8Bit(g.readAllStandardError()));
            return;
        }
    }
    m_valid = true;
}

void FbTestDb::exec(const QString &sql) const
{
    FbDatabase db;
    db.connect(clientLibrary(), path(), QStringLiteral("SYSDBA"), QStringLiteral("masterkey"));
    {
        FbStatement st(db, sql);
        st.execute();
    }
    db.commit();
}

void FbTestDb::execScript(const QString &script) const
{
    FbDatabase db;
    db.connect(clientLibrary(), path(), QStringLiteral("SYSDBA"), QStringLiteral("masterkey"));
    const QStringList parts = script.split(QRegularExpression(QStringLiteral(";\\s*(\\n|$)")), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (part.trimmed().isEmpty())
            continue;
        FbStatement st(db, part);
        st.execute();
    }
    db.commit();
}

QList<QStringList> FbTestDb::query(const QString &sql) const
{
    FbDatabase db;
    db.connect(clientLibrary(), path(), QStringLiteral("SYSDBA"), QStringLiteral("masterkey"));
    QList<QStringList> rows;
    FbStatement st(db, sql);
    st.open();
    while (st.fetch()) {
        QStringList row;
        for (int c = 0; c < st.columnCount(); ++c)
            row << st.text(c);
        rows << row;
    }
    st.close();
    return rows;
}

QString FbTestDb::value(const QString &sql) const
{
    const QList<QStringList> rows = query(sql);
    return rows.isEmpty() || rows.first().isEmpty() ? QString() : rows.first().first();
}
