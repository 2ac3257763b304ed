// The backend's request forms (bodies and query strings), from any client on the network. The input is
// read twice: as a form body the backend parses, and as a list of fields (NUL-separated name, value, name,
// ...) the client encodes. Oracles: a form the client encodes is parsed back by the backend to the same
// fields; a body the backend accepts, encoded again by the client, parses to the same fields.

#include "BackendService.h"
#include "FuzzSupport.h"
#include "utils/ApiClient.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input = fuzz::bytesOf(data, size);

    if (const std::optional<QHash<QString, QString>> parsed = backend::parseForm(input)) {
        FormFields fields;
        for (auto it = parsed->constBegin(); it != parsed->constEnd(); ++it)
            fields.push_back({it.key(), it.value()});
        const std::optional<QByteArray> encoded = encodeForm(fields);
        FUZZ_CHECK(encoded, input);
        FUZZ_CHECK(backend::parseForm(*encoded) == parsed, input << *encoded);
    }

    // Names are the client's own: never empty, never repeated.
    QHash<QString, QString> expected;
    FormFields fields;
    const QList<QByteArray> parts = input.split('\0');
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString name = QString::fromUtf8(parts[i]);
        if (name.isEmpty() || expected.contains(name))
            continue;
        const QString value = QString::fromUtf8(parts[i + 1]);
        expected.insert(name, value);
        fields.push_back({name, value});
    }
    const std::optional<QByteArray> encoded = encodeForm(fields);
    FUZZ_CHECK(encoded, input);
    const std::optional<QHash<QString, QString>> parsed = backend::parseForm(*encoded);
    FUZZ_CHECK(parsed && *parsed == expected, input << *encoded);
    return 0;
}
