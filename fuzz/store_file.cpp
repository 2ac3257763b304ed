// The store file and its backup, as the client finds them on disk (another program, a crash or a full
// disk may have left anything there). Oracles: a file reads as a map only when it is one JSON object in
// UTF-8; the file the store writes for that map reads back to the same map, with nothing left out.

#include "FuzzSupport.h"
#include "storage/PersistentStore.h"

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
    const StoreFileContent again = decodeStoreFile(written);
    FUZZ_CHECK(again.kind == StoreFileContent::Map && again.map == content.map && again.ignored.isEmpty(),
               bytes << written);
    return 0;
}
