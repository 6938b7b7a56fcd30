#pragma once
// The inside of FbStatement, shared by its files: statement.cpp (preparation, binding by
// name, the runs), statement_input.cpp (the input message) and statement_row.cpp (the
// output message and the cursor's rows). Included by nothing else.
#include "db/statement.h"

#include "db/client_library.h"
#include "db/database.h"
#include "db/handle.h"
#include "db/status.h"
#include "db/transaction.h"

#include <firebird/Interface.h>

#include <QByteArray>
#include <vector>

constexpr unsigned kCharsetWin1251 = 52;

struct FbStatement::Impl {
    using ThrowStatusWrapper = Firebird::ThrowStatusWrapper;
    using IMessageMetadata = Firebird::IMessageMetadata;
    using ITransaction = Firebird::ITransaction;
    using IMetadataBuilder = Firebird::IMetadataBuilder;

    enum class Kind { Unset, Null, Text, Int32, Int64, Timestamp };
    struct Value {
        Kind kind = Kind::Unset;
        QByteArray text;
        int64_t number = 0;
        ISC_TIMESTAMP timestamp{};
    };
    struct InputField {
        Kind kind = Kind::Unset;
        unsigned capacity = 0; // bytes, text only
        bool operator==(const InputField &) const = default;
    };

    FbDatabase *db = nullptr;
    FbTransaction *own = nullptr; // runs in this transaction instead of the shared one
    QString sql;
    QByteArray positionalSql;
    QStringList names;          // parameter name of each '?'
    std::vector<Value> values;  // one per '?'

    std::unique_ptr<FbStatementHandle> statement;
    FbRef<IMessageMetadata> serverInput;
    FbRef<IMessageMetadata> input;
    std::vector<InputField> inputLayout;
    std::vector<unsigned char> inputBuffer;
    FbRef<IMessageMetadata> output;
    std::vector<unsigned char> outputBuffer;
    std::vector<unsigned> outputOffsets, outputNullOffsets;
    std::vector<unsigned> outputTypes; // SQL_VARYING, or the date/time type kept native
    std::unique_ptr<FbCursorHandle> cursor;
    bool hasRow = false;

    FbClientLibrary *lib() const { return db->library(); }
    ITransaction *transaction() const
    {
        if (!own)
            return db->sharedTransaction();
        if (!own->handle())
            throw FbError(QStringLiteral("The transaction has ended"));
        return own->handle();
    }
    // One status object per statement, reused by every run: the client clears it at the
    // start of each call, and a load runs the same statements hundreds of thousands of times.
    FbStatus &runStatus()
    {
        if (!status || statusLib != lib()) {
            status = std::make_unique<FbStatus>(lib());
            statusLib = lib();
        }
        return *status;
    }
    std::unique_ptr<FbStatus> status;
    FbClientLibrary *statusLib = nullptr;
    void requireConnected() const
    {
        if (!db || !db->isConnected())
            throw FbError(QStringLiteral("The database is not connected"));
    }
    void prepare();
    void describeOutput(ThrowStatusWrapper *w, IMessageMetadata *serverOutput);
    void bindInput();
    // What open() and execute() do before the run: the last cursor closed, the statement
    // prepared, the values bound.
    void readyToRun();
    // The input message of a run, or none for a statement without parameters.
    IMessageMetadata *runInput() const { return values.empty() ? nullptr : input.get(); }
    unsigned char *runInputData() { return values.empty() ? nullptr : inputBuffer.data(); }
    void setValue(const QString &name, Value v);
    void release()
    {
        cursor.reset();
        statement.reset();
        serverInput.reset();
        input.reset();
        output.reset();
        inputLayout.clear();
        hasRow = false;
        status.reset();
    }
};
