// The QR code of a meeting link: made from the text's UTF-8 bytes (8-bit mode, error correction level M),
// each module 10 x 10 pixels, black on white inside a white quiet zone of 4 modules; and its saving to a
// file. Widget-free.
#pragma once

#include <QImage>
#include <QString>

namespace meetinginfo {

inline constexpr int kQrModulePixels = 10;
inline constexpr int kQrQuietModules = 4;
// The most bytes a code of level M holds (version 40, 8-bit mode).
inline constexpr int kQrMaxBytes = 2331;

// Null for an empty text or one too long for any QR code of level M.
QImage makeQRCodeImage(const QString& text);

// Writes the image atomically: TIFF for a name ending ".tif" or ".tiff" (any case), PNG for every other.
// False (and nothing written) when the image is null, the format cannot be written or the file cannot be
// replaced.
bool saveQRImage(const QImage& image, const QString& path);

}  // namespace meetinginfo
