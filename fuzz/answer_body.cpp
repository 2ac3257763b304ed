// The backend's answer body as it arrives: its Content-Type and bytes, decoded by the declared charset
// and read as one JSON value. Oracles: UTF-8 and undeclared (Latin-1) bodies decode to exactly what those
// charsets say; the reading as one value agrees with Qt's own reading of a JSON document wherever that
// applies (an object or a list) and with the reading of the same text as one member's value, so the way
// bare scalars are admitted never lets a second value in.

#include "FuzzSupport.h"
#include "utils/AnswerBody.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QList<QByteArray> parts = fuzz::partsOf(fuzz::bytesOf(data, size), 2);
    const QByteArray &contentType = parts[0];
    const QByteArray &body = parts[1];

    const QByteArray charset = answerCharset(contentType);
    FUZZ_CHECK(!charset.contains(';'), contentType);
    const std::optional<QString> text = decodeAnswerBody(body, contentType);
    if (charset.isEmpty())
        FUZZ_CHECK(text && *text == QString::fromLatin1(body), contentType << body);
    const QString utf8 = QString::fromUtf8(body);
    const bool validUtf8 = utf8.toUtf8() == body && !body.startsWith("\xef\xbb\xbf");
    if (charset.toLower() == "utf-8" && validUtf8)
        FUZZ_CHECK(text && *text == utf8, contentType << body);
    if (!text)
        return 0;

    const std::optional<QJsonValue> value = parseAnswerJson(*text);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error == QJsonParseError::NoError) {
        const QJsonValue whole =
            document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
        FUZZ_CHECK(value && *value == whole, *text);
    }
    if (value && (value->isArray() || value->isObject()))
        FUZZ_CHECK(error.error == QJsonParseError::NoError, *text);
    // One value, scalars included, is also one member's value.
    if (value) {
        const QJsonDocument member =
            QJsonDocument::fromJson(QByteArray("{\"v\":") + text->toUtf8() + '}', &error);
        FUZZ_CHECK(error.error == QJsonParseError::NoError && member.object().size() == 1 &&
                       member.object().value(QLatin1String("v")) == *value,
                   *text);
    }
    return 0;
}
