// The store file and its backup, as the client finds them on disk (another program, a crash or a full
// disk may have left anything there). Oracles: a file reads as a map only when it is one JSON object in
// UTF-8; the file the store writes for that map reads back to the same map, with nothing left out, and
// is byte for byte what Qt's JSON writer makes of it (U+FEFF escaped).

#include "FuzzSupport.h"
#include "storage/PersistentStore.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes = fuzz::bytesOf(data, size);
    const StoreFileContent content = decodeStoreFile(bytes);
    FUZZ_CHECK((content.kind == StoreFileContent::Empty) == bytes.isEmpty(), bytes);
    FUZZ_CHECK(content.kind != StoreFileContent::Missing, bytes);
    FUZZ_CHECK((content.kind == StoreFileContent::Failed) != content.problem.isEmpty(), bytes);
    if (content.kind != StoreFileContent::Map)
        return 0;
    for (const QString &key : content.ignored)
        FUZZ_CHECK(!content.map.contains(key), bytes);

    const QByteArray written = encodeStoreFile(content.map);
    QJsonObject object;
    for (auto it = content.map.constBegin(); it != content.map.constEnd(); ++it)
        object.insert(it.key(), it.value());
    FUZZ_CHECK(written ==
                   QJsonDocument(object).toJson(QJsonDocument::Compact).replace("\xEF\xBB\xBF", "\\ufeff"),
               bytes << written);
    const StoreFileContent again = decodeStoreFile(written);
    FUZZ_CHECK(again.kind == StoreFileContent::Map && again.map == content.map && again.ignored.isEmpty(),
               bytes << written);
    return 0;
}
