// Draws the window icon, a tunnel portal with an airflow arrow, and writes it as
// an .ico file holding one PNG image for each size; with a second argument, also
// each size as FOLDER/<size>x<size>/quenvale.png for the desktop's icon theme.
#include <cstdio>

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {

// The icon drawn at `size` pixels square.
QImage draw_icon(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#2f4f6f"));
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
    // The tunnel portal: an arch opening onto the dark.
    QPainterPath arch;
    arch.moveTo(12, 54);
    arch.lineTo(12, 32);
    arch.arcTo(QRectF(12, 12, 40, 40), 180, -180);
    arch.lineTo(52, 54);
    arch.closeSubpath();
    p.setBrush(QColor("#101820"));
    p.drawPath(arch);
    // The airflow: a light arrow through the portal.
    p.setBrush(QColor("#7fd3ff"));
    QPainterPath arrow;
    arrow.moveTo(8, 34);
    arrow.lineTo(40, 34);
    arrow.lineTo(40, 26);
    arrow.lineTo(56, 38);
    arrow.lineTo(40, 50);
    arrow.lineTo(40, 42);
    arrow.lineTo(8, 42);
    arrow.closeSubpath();
    p.drawPath(arrow);
    return image;
}

void put16(QByteArray& out, int v) {
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

void put32(QByteArray& out, quint32 v) {
    put16(out, int(v & 0xFFFF));
    put16(out, int(v >> 16));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: qv_make_icon OUTPUT.ico [ICON_THEME_FOLDER]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int sizes[] = {16, 32, 48, 256};
    QList<QByteArray> images;
    for (int s : sizes) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        draw_icon(s).save(&buffer, "PNG");
        images.push_back(png);
    }
    QByteArray ico;
    put16(ico, 0);  // reserved
    put16(ico, 1);  // an icon
    put16(ico, int(images.size()));
    quint32 offset = 6 + 16 * quint32(images.size());
    for (int i = 0; i < int(images.size()); ++i) {
        const int s = sizes[i];
        ico.append(char(s >= 256 ? 0 : s));  // 0 stands for 256
        ico.append(char(s >= 256 ? 0 : s));
        ico.append(char(0));  // no palette
        ico.append(char(0));
        put16(ico, 1);   // colour planes
        put16(ico, 32);  // bits per pixel
        put32(ico, quint32(images[i].size()));
        put32(ico, offset);
        offset += quint32(images[i].size());
    }
    for (const auto& png : images) ico.append(png);
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly) || file.write(ico) != ico.size()) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    if (argc == 3) {
        for (int i = 0; i < int(images.size()); ++i) {
            const QString size = QString::number(sizes[i]);
            const QString folder = QString::fromLocal8Bit(argv[2]) + "/" + size + "x" + size;
            QFile png(folder + "/quenvale.png");
            if (!QDir().mkpath(folder) || !png.open(QIODevice::WriteOnly) || png.write(images[i]) != images[i].size()) {
                std::fprintf(stderr, "cannot write %s\n", png.fileName().toLocal8Bit().constData());
                return 1;
            }
        }
    }
    return 0;
}
