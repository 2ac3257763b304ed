// What the client reads from the backend's answers (account, key pair, catalogue, closest location) and
// from the catalogue it caches in the store. The input is the answer's text, read as the client reads
// answers; the same text is then read as the cached catalogue. Oracles: each reader takes exactly the
// kind of value it is meant for and keeps every catalogue entry in place; a server's entry as logged is
// the entry as it came; the catalogue the client writes to its cache reads back to the same catalogue,
// and one read from the cache keeps the cached text.

#include "FuzzSupport.h"
#include "utils/AnswerBody.h"
#include "utils/BackendProtocol.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace velmora;

namespace {

namespace member = protocol::member;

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
        const QJsonArray list = answer->toArray();
        FUZZ_CHECK(catalogue->countries.size() == list.size(), text);
        const std::optional<Catalogue> cached = readCatalogueText(catalogueText(*catalogue));
        FUZZ_CHECK(cached && sameCountries(*cached, *catalogue), text);
        // Every server's logged entry is that entry as it came, unknown members included.
        for (int c = 0; c < catalogue->countries.size(); ++c) {
            const auto &cities = catalogue->countries[c].cities;
            for (int t = 0; t < cities.size(); ++t) {
                for (int n = 0; n < cities[t].servers.size(); ++n) {
                    const QJsonObject entry = list[c][member::kCities][t][member::kServers][n].toObject();
                    FUZZ_CHECK(serverEntryText(*catalogue, c, t, n) ==
                                   QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact)),
                               text);
                }
            }
        }
    }

    if (const std::optional<Catalogue> cached = readCatalogueText(text))
        FUZZ_CHECK(cached->text == text, text);
    return 0;
}
