/*
 * Fills the input message of a run from values, one entry per '?'. bindInput works out a layout
 * for each parameter and rebuilds the metadata and buffer only when that layout changes. It then
 * writes each value and its null flag into the buffer. Text goes as nullable VARCHAR in WIN1251,
 * numbers and timestamps in their native types, and a NULL keeps the type the server declared.
 */
#include "db/statement_impl.h"

#include <algorithm>
#include <cstring>

using namespace Firebird;

namespace {
constexpr unsigned kMaxVarcharLength = 32765;
} // namespace

// Builds the input message for the values bound now. The layout is rebuilt only when a
// parameter changes its type or a text outgrows its room, so repeated runs reuse it.
void FbStatement::Impl::bindInput()
{
    const size_t count = values.size();
    // A statement without parameters has no input message; runInput and runInputData then pass
    // null.
    if (count == 0)
        return;
    FbStatus &st = runStatus();
    st.guard([&](ThrowStatusWrapper *w) {
        std::vector<InputField> layout(count);
        for (size_t i = 0; i < count; ++i) {
            const Value &v = values[i];
            if (v.kind == Kind::Unset)
                throw FbError(QStringLiteral("Parameter %1 has no value").arg(names.at(qsizetype(i))));
            layout[i].kind = v.kind;
            if (v.kind == Kind::Text) {
                unsigned room = 0;
                // Room this parameter already had is kept, so a shorter value on a later run
                // matches the old layout: capacity 30 and a 10-byte text still give 30, and
                // nothing is rebuilt.
                if (i < inputLayout.size() && inputLayout[i].kind == Kind::Text)
                    room = inputLayout[i].capacity;
                else {
                    // Otherwise start from the server's declared byte length, but only for CHAR or
                    // VARCHAR; any other type starts at zero and takes the text's own size. The
                    // low bit is the nullable flag and is masked off.
                    const unsigned type = serverInput->getType(w, unsigned(i)) & ~1u;
                    if (type == SQL_TEXT || type == SQL_VARYING)
                        room = serverInput->getLength(w, unsigned(i));
                }
                // A longer value gets room for itself, so that the engine reports the truncation.
                layout[i].capacity = std::min(kMaxVarcharLength, std::max({room, unsigned(v.text.size()), 1u}));
            }
        }
        // InputField compares kind and capacity, so a new builder is needed only on the first run
        // or when a parameter changes kind or grows.
        if (!input || layout != inputLayout) {
            FbRef<IMetadataBuilder> builder(serverInput->getBuilder(w));
            for (unsigned i = 0; i < count; ++i) {
                // Every parameter is nullable (type + 1).
                const auto typed = [&](unsigned type, unsigned length) {
                    builder->setType(w, i, type + 1);
                    builder->setLength(w, i, length);
                };
                switch (layout[i].kind) {
                case Kind::Text:
                    typed(SQL_VARYING, layout[i].capacity);
                    builder->setCharSet(w, i, kCharsetWin1251);
                    break;
                case Kind::Int32: typed(SQL_LONG, sizeof(ISC_LONG)); break;
                case Kind::Int64: typed(SQL_INT64, sizeof(ISC_INT64)); break;
                case Kind::Timestamp: typed(SQL_TIMESTAMP, sizeof(ISC_TIMESTAMP)); break;
                case Kind::Null:
                case Kind::Unset:
                    // A NULL keeps the server's own type, made nullable; continue leaves its
                    // length, subtype and scale as the server declared them.
                    builder->setType(w, i, (serverInput->getType(w, i) & ~1u) + 1);
                    continue;
                }
                builder->setSubType(w, i, 0);
                builder->setScale(w, i, 0);
            }
            input.reset(builder->getMetadata(w));
            inputLayout = layout;
            // The buffer is sized to the new message and zeroed; the offsets below come from this
            // metadata.
            inputBuffer.assign(input->getMessageLength(w), 0);
        }
        unsigned char *buf = inputBuffer.data();
        for (unsigned i = 0; i < count; ++i) {
            const Value &v = values[i];
            // A flag of -1 marks NULL and 0 a value; for a NULL nothing else is written.
            auto *nullFlag = reinterpret_cast<short *>(buf + input->getNullOffset(w, i));
            unsigned char *field = buf + input->getOffset(w, i);
            *nullFlag = v.kind == Kind::Null ? -1 : 0;
            switch (v.kind) {
            case Kind::Text: {
                // A VARCHAR field is a 16-bit length followed by the bytes; capacity is at most
                // 32765, so the length fits, and a longer text is cut to capacity.
                const auto len = uint16_t(std::min<qsizetype>(v.text.size(), inputLayout[i].capacity));
                memcpy(field, &len, sizeof len);
                memcpy(field + sizeof len, v.text.constData(), len);
                break;
            }
            case Kind::Int32: {
                const ISC_LONG x = ISC_LONG(v.number);
                memcpy(field, &x, sizeof x);
                break;
            }
            case Kind::Int64: {
                const ISC_INT64 x = v.number;
                memcpy(field, &x, sizeof x);
                break;
            }
            case Kind::Timestamp:
                memcpy(field, &v.timestamp, sizeof v.timestamp);
                break;
            case Kind::Null:
            case Kind::Unset:
                break;
            }
        }
    });
}
