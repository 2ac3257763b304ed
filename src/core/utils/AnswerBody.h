#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace velmora {

// The Content-Type charset parameter, without quotes; empty when there is none.
QByteArray answerCharset(const QByteArray &contentType);

// Decodes an answer body by its declared charset; ISO-8859-1 when none is declared or the charset is
// unknown here. Absent when the bytes are invalid in the declared charset.
std::optional<QString> decodeAnswerBody(const QByteArray &body, const QByteArray &contentType);

// Any one JSON value, including a bare scalar, which QJsonDocument does not accept on its own. Absent
// for anything else, a list of values included.
std::optional<QJsonValue> parseAnswerJson(const QString &text);

} // namespace velmora
