#pragma once

#include <QQuickImageProvider>

namespace velmora::ui {

// Pictures stored as bare pixels, for what the window shows before anything else: no image decoder
// (and none of the plugin look-up that starts one) stands between the file and the first frame.
//
//     Image { source: "image://raw/splash-icon"; sourceSize: Qt.size(101, 101) }
//
// An id names the files qrc:/assets/raw/<id>-<W>x<H>.rgba (premultiplied RGBA, 8 bits each, row after
// row; assets/CMakeLists.txt renders them). Of the sizes there, the smallest that is at least as large
// as the one asked for is served (or the largest); a file of the wrong length is refused.
class RawImageProvider : public QQuickImageProvider {
public:
    static constexpr char kId[] = "raw";

    RawImageProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // The pixels of one file of `width` x `height`; a null image when its length is not that.
    static QImage fromBytes(const QByteArray &bytes, int width, int height);
};

} // namespace velmora::ui
