/*
 * Encodes text as a QR code with libqrencode into a grayscale QImage. Each module is a square of
 * kQrModulePixels, with a white quiet border. The image is then written through QSaveFile, which
 * replaces the target file only on a successful commit.
 */
#include "MeetingInfoQrCode.h"

#include <QFileInfo>
#include <QSaveFile>
#include <memory>
#include <qrencode.h>

namespace meetinginfo {

QImage makeQRCodeImage(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // Empty text or more than kQrMaxBytes UTF-8 bytes gives a null image, which saveQRImage
    // refuses.
    if (bytes.isEmpty() || bytes.size() > kQrMaxBytes) return {};
    // Version 0 lets the library choose the smallest symbol that fits, at error level M. The
    // deleter frees the code on every return.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0) return {};
    // A 21-module code with a quiet zone of q modules is 21 + 2q modules per side.
    const int modules = code->width + 2 * kQrQuietModules;
    QImage image(modules * kQrModulePixels, modules * kQrModulePixels, QImage::Format_Grayscale8);
    // White first; then only the dark modules are painted black.
    image.fill(255);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            if (!(code->data[y * code->width + x] & 1)) continue;  // bit 0: a dark module
            const int px = (x + kQrQuietModules) * kQrModulePixels;
            const int py = (y + kQrQuietModules) * kQrModulePixels;
            for (int row = py; row < py + kQrModulePixels; ++row)
                std::fill_n(image.scanLine(row) + px, kQrModulePixels, uchar(0));
        }
    }
    return image;
}

bool saveQRImage(const QImage& image, const QString& path) {
    if (image.isNull() || path.isEmpty()) return false;
    const QString suffix = QFileInfo(path).suffix().toLower();
    // Only a tif or tiff suffix gives TIFF; any other suffix gets PNG data.
    const char* format = suffix == QLatin1String("tif") || suffix == QLatin1String("tiff") ? "TIFF" : "PNG";
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (!image.save(&file, format)) {
        // Cancelling leaves an existing file at path unchanged.
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}  // namespace meetinginfo
