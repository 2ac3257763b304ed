// Build-time renderer for the artwork.
//   svg2png IN.svg OUT.png WIDTH HEIGHT
//   svg2png --list LIST WIDTH HEIGHT    one "IN.svg<TAB>OUT.png" per line, all at one size
// An OUT ending in .rgba gets the bare pixels instead of a PNG: premultiplied RGBA, 8 bits each, row
// after row, for a picture the program shows before anything else (no decoder to start).
// A whole set (the flags) goes through one process: starting Qt costs more than drawing one picture.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <utility>
#include <vector>

namespace {

int usage() {
    std::fprintf(stderr, "usage: svg2png IN.svg OUT.png WIDTH HEIGHT\n"
                         "       svg2png --list LIST WIDTH HEIGHT\n");
    return 2;
}

bool parseSize(const char *text, int &value) {
    bool ok = false;
    value = QByteArray(text).toInt(&ok);
    return ok && value > 0 && value <= 16384;
}

bool render(const QString &in, const QString &out, int width, int height) {
    QSvgRenderer renderer(in);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "svg2png: cannot read %s\n", qPrintable(in));
        return false;
    }
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    bool saved = false;
    if (QDir().mkpath(QFileInfo(out).path())) {
        if (out.endsWith(QLatin1String(".rgba"))) {
            const QImage raw = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
            QFile file(out);
            saved = file.open(QIODevice::WriteOnly) &&
                    file.write(reinterpret_cast<const char *>(raw.constBits()), raw.sizeInBytes()) ==
                        raw.sizeInBytes();
        } else {
            saved = image.save(out, "PNG");
        }
    }
    if (!saved) {
        std::fprintf(stderr, "svg2png: cannot write %s\n", qPrintable(out));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5)
        return usage();
    int width = 0;
    int height = 0;
    if (!parseSize(argv[3], width) || !parseSize(argv[4], height)) {
        std::fprintf(stderr, "svg2png: bad size %s x %s\n", argv[3], argv[4]);
        return 2;
    }

    std::vector<std::pair<QString, QString>> jobs;
    if (qstrcmp(argv[1], "--list") == 0) {
        QFile list(QString::fromLocal8Bit(argv[2]));
        if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) {
            std::fprintf(stderr, "svg2png: cannot read %s\n", argv[2]);
            return 1;
        }
        for (const QByteArray &raw : list.readAll().split('\n')) {
            if (raw.trimmed().isEmpty())
                continue;
            const QList<QByteArray> fields = raw.split('\t');
            if (fields.size() != 2) {
                std::fprintf(stderr, "svg2png: %s: bad line: %s\n", argv[2], raw.constData());
                return 2;
            }
            jobs.emplace_back(QString::fromUtf8(fields[0]), QString::fromUtf8(fields[1]));
        }
    } else {
        jobs.emplace_back(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    }

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    for (const auto &[in, out] : jobs) {
        if (!render(in, out, width, height))
            return 1;
    }
    return 0;
}
