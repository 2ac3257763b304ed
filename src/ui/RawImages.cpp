/*
 * Serves pictures kept as raw RGBA bytes in the resources, so nothing has to be decoded. The bytes
 * carry no size; it is read from the file name. requestImage() lists the folder, picks the best
 * size among the names that match the id, and has fromBytes() copy the pixels. A failure ends in a
 * null image and a warning.
 */
#include "RawImages.h"

#include "log/Log.h"

#include <QDir>
#include <QResource>

#include <cstring>
#include <optional>

namespace velmora::ui {

namespace {
constexpr char kFolder[] = ":/assets/raw";

// 1 to 4 ASCII digits as a number; -1 for anything else.
int smallNumber(QStringView digits) {
    // Four digits keep the value at 9999 or less, so it cannot overflow.
    if (digits.isEmpty() || digits.size() > 4)
        return -1;
    int value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

// The size a file named "<id>-<W>x<H>.rgba" holds, when `id` is its id; nothing for another name.
// Read by hand rather than by a pattern: this runs for the first frame.
std::optional<QSize> sizeOf(QStringView file, QStringView id) {
    const QLatin1String suffix(".rgba");
    if (!file.endsWith(suffix))
        return std::nullopt;
    file.chop(suffix.size());
    // Searching from the end lets the id itself contain dashes and x's: "box-top-64x32" splits
    // into "box-top", 64 and 32.
    const qsizetype dash = file.lastIndexOf(u'-');
    const qsizetype cross = file.lastIndexOf(u'x');
    if (dash <= 0 || cross < dash || file.first(dash) != id)
        return std::nullopt;
    const int width = smallNumber(file.sliced(dash + 1, cross - dash - 1));
    const int height = smallNumber(file.sliced(cross + 1));
    if (width < 0 || height < 0)
        return std::nullopt;
    return QSize(width, height);
}
} // namespace

RawImageProvider::RawImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage RawImageProvider::fromBytes(const QByteArray &bytes, int width, int height) {
    // The copy below takes its length from the bytes, so they must match the image exactly: 2x3
    // needs 24. Widening before the multiplication avoids int overflow.
    if (width <= 0 || height <= 0 || bytes.size() != qsizetype(width) * height * 4)
        return {};
    QImage image(width, height, QImage::Format_RGBA8888_Premultiplied);
    // One copy is enough: rows of four-byte pixels already meet QImage's 32-bit alignment and have
    // no padding.
    std::memcpy(image.bits(), bytes.constData(), size_t(bytes.size()));
    return image;
}

QImage RawImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize) {
    std::optional<QSize> best;
    const QStringList files = QDir(QLatin1String(kFolder)).entryList(QDir::Files);
    for (const QString &file : files) {
        const std::optional<QSize> size = sizeOf(file, id);
        if (!size)
            continue;
        const QSize candidate = *size;
        const bool largeEnough =
            candidate.width() >= requestedSize.width() && candidate.height() >= requestedSize.height();
        const bool bestLargeEnough =
            best && best->width() >= requestedSize.width() && best->height() >= requestedSize.height();
        // The narrowest size that covers the request wins; if none does, the widest. From 100x100,
        // 200x200 and 400x400, a request for 150x150 takes 200x200 and one for 500x500 takes
        // 400x400. A default QSize of -1x-1 is covered by every file, so the narrowest is taken.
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
    // The caller may pass no size pointer; a null image reports 0x0.
    if (size)
        *size = image.size();
    return image;
}

} // namespace velmora::ui
