// Build tool: renders the scalable application icon into the fixed PNG sizes of the hicolor theme.
//   murmex-render-icons <icon.svg> <output-dir> <size>...
// writes <output-dir>/<size>x<size>/apps/<icon name>.png for every size.

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

namespace {

int fail(const QString &message)
{
    std::fprintf(stderr, "murmex-render-icons: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // No application object: an SVG without text renders into an image without a platform plugin, and a
    // plugin started here would print its own complaints (no XDG_RUNTIME_DIR) into the build log.
    if (argc < 4)
        return fail(QStringLiteral("usage: murmex-render-icons <icon.svg> <output-dir> <size>..."));

    const QString svgPath = QString::fromLocal8Bit(argv[1]);
    const QString outputDir = QString::fromLocal8Bit(argv[2]);
    QSvgRenderer renderer(svgPath);
    if (!renderer.isValid())
        return fail(QStringLiteral("%1: not a valid SVG image").arg(svgPath));

    const QString iconName = QFileInfo(svgPath).completeBaseName();
    for (int i = 3; i < argc; ++i) {
        bool ok = false;
        const int size = QString::fromLocal8Bit(argv[i]).toInt(&ok);
        if (!ok || size <= 0)
            return fail(QStringLiteral("%1: not an icon size").arg(QString::fromLocal8Bit(argv[i])));

        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
            renderer.render(&painter, QRectF(0, 0, size, size));
        }

        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(outputDir).arg(size);
        if (!QDir().mkpath(dir))
            return fail(QStringLiteral("%1: cannot create the directory").arg(dir));
        QImageWriter writer(QStringLiteral("%1/%2.png").arg(dir, iconName), "png");
        if (!writer.write(image.convertToFormat(QImage::Format_ARGB32)))
            return fail(QStringLiteral("%1: %2").arg(writer.fileName(), writer.errorString()));
    }
    return 0;
}
