// What the client reads from the backend's answers (account, key pair, catalogue, closest location) and
// from the catalogue it caches in the store. The input is the answer's text, read as the client reads
// answers; the same text is then read as the cached catalogue. Oracles: each reader takes exactly the
// kind of value it is meant for and keeps every catalogue entry in place; the catalogue the client writes
// to its cache reads back to the same catalogue.

#include "FuzzSupport.h"
#include "utils/AnswerBody.h"
#include "utils/BackendProtocol.h"

using namespace velmora;

namespace {

bool sameCountries(const Catalogue &a, const Catalogue &b) {
    if (a.countries.size() != b.countries.size() || catalogueText(a) != catalogueText(b))
        return false;
    for (qsizetype i = 0; i < a.countries.size(); ++i) {
        const CatalogueCountry &x = a.countries[i];
        const CatalogueCountry &y = b.countries[i];
        if (x.name != y.name || x.code != y.code || x.cities.size() != y.cities.size())
            return false;
        for (qsizetype j = 0; j < x.cities.size(); ++j) {
            const CatalogueCity &p = x.cities[j];
            const CatalogueCity &q = y.cities[j];
            if (p.name != q.name || p.servers.size() != q.servers.size())
                return false;
            for (qsizetype k = 0; k < p.servers.size(); ++k)
                if (p.servers[k].ip != q.servers[k].ip || p.servers[k].publicKey != q.servers[k].publicKey)
                    return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = QString::fromUtf8(fuzz::bytesOf(data, size));
    const std::optional<QJsonValue> answer = parseAnswerJson(text);
    const bool object = answer && answer->isObject();
    const bool list = answer && answer->isArray();

    FUZZ_CHECK(readAuthAnswer(answer).has_value() == object, text);
    FUZZ_CHECK(readKeyPair(answer).has_value() == object, text);
    FUZZ_CHECK(readClosestServer(answer).has_value() == object, text);
    const std::optional<Catalogue> catalogue = readCatalogue(answer);
    FUZZ_CHECK(catalogue.has_value() == list, text);
    if (catalogue) {
        FUZZ_CHECK(catalogue->countries.size() == catalogue->raw.size() &&
                       catalogue->raw == answer->toArray(),
                   text);
        const std::optional<Catalogue> cached = readCatalogueText(catalogueText(*catalogue));
        FUZZ_CHECK(cached && sameCountries(*cached, *catalogue), text);
    }

    if (const std::optional<Catalogue> cached = readCatalogueText(text))
        FUZZ_CHECK(cached->countries.size() == cached->raw.size(), text);
    return 0;
}
