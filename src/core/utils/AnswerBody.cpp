/*
 * Takes an answer from raw bytes to text to a JSON value. decodeAnswerBody asks answerCharset how
 * to read the bytes; parseAnswerJson then works on the decoded text.
 */
#include "AnswerBody.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QStringDecoder>

namespace velmora {

QByteArray answerCharset(const QByteArray &contentType) {
    const QList<QByteArray> parts = contentType.split(';');
    // Part 0 is the media type itself; parameters start at 1.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray param = parts[i].trimmed();
        const qsizetype eq = param.indexOf('=');
        if (eq < 0 || param.left(eq).trimmed().toLower() != "charset")
            continue;
        QByteArray value = param.mid(eq + 1).trimmed();
        // The size check keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

std::optional<QString> decodeAnswerBody(const QByteArray &body, const QByteArray &contentType) {
    const QByteArray charset = answerCharset(contentType);
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData(), QStringDecoder::Flag::Stateless);
        // "Locale" would make the result depend on this machine's settings, not on the answer.
        if (decoder.isValid() && qstrcmp(decoder.name(), "Locale") != 0) {
            QString text = decoder.decode(body);
            if (decoder.hasError())
                return std::nullopt;
            return text;
        }
    }
    return QString::fromLatin1(body);
}

std::optional<QJsonValue> parseAnswerJson(const QString &text) {
    QJsonParseError error{};
    // The brackets let a scalar parse: `5` becomes `[5]`. The size check below then refuses `1,2`,
    // which gives two values, and empty text, which gives none.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + ']', &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    const QJsonArray array = doc.array();
    if (array.size() != 1)
        return std::nullopt;
    return array.first();
}

} // namespace velmora
