#include "RawImages.h"

#include "log/Log.h"

#include <QDir>
#include <QRegularExpression>
#include <QResource>

#include <cstring>
#include <optional>

namespace velmora::ui {

namespace {
constexpr char kFolder[] = ":/assets/raw";
} // namespace

RawImageProvider::RawImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage RawImageProvider::fromBytes(const QByteArray &bytes, int width, int height) {
    if (width <= 0 || height <= 0 || bytes.size() != qsizetype(width) * height * 4)
        return {};
    QImage image(width, height, QImage::Format_RGBA8888_Premultiplied);
    std::memcpy(image.bits(), bytes.constData(), size_t(bytes.size()));
    return image;
}

QImage RawImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize) {
    static const QRegularExpression name(QStringLiteral("^(.+)-(\\d{1,4})x(\\d{1,4})\\.rgba$"));
    std::optional<QSize> best;
    const QStringList files = QDir(QLatin1String(kFolder)).entryList(QDir::Files);
    for (const QString &file : files) {
        const auto match = name.match(file);
        if (!match.hasMatch() || match.captured(1) != id)
            continue;
        const QSize candidate(match.captured(2).toInt(), match.captured(3).toInt());
        const bool largeEnough =
            candidate.width() >= requestedSize.width() && candidate.height() >= requestedSize.height();
        const bool bestLargeEnough =
            best && best->width() >= requestedSize.width() && best->height() >= requestedSize.height();
        if (!best || (largeEnough && (!bestLargeEnough || candidate.width() < best->width())) ||
            (!largeEnough && !bestLargeEnough && candidate.width() > best->width()))
            best = candidate;
    }
    QImage image;
    if (best) {
        const QString path = QStringLiteral("%1/%2-%3x%4.rgba")
                                 .arg(QLatin1String(kFolder), id)
                                 .arg(best->width())
                                 .arg(best->height());
        image = fromBytes(QResource(path).uncompressedData(), best->width(), best->height());
    }
    if (image.isNull())
        qCWarning(lcPrint) << "picture not available:" << id;
    if (size)
        *size = image.size();
    return image;
}

} // namespace velmora::ui
