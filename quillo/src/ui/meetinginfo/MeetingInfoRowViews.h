// The rows of the meeting information window: an information row (title and value, or the three meeting
// settings), a host row (caption, value, and copy, QR-code and help buttons), and the QR-code view its
// popover shows. Values are plain text. Main thread only.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "MtgToken.h"
#include "ui/toolbar/ToolbarSmallViews.h"

class QLabel;
class MtgMeetingInfoButton;
class MtgUIMeetingInfoPopoverVC;

class MeetingInfoTableRowView : public QWidget {
public:
    explicit MeetingInfoTableRowView(QWidget* parent = nullptr);
    // Fills the row: title and value, or (isSetting) the settings caption and the three setting texts of
    // `info`.
    void setTip(const QString& tip, const QString& info, bool isSetting,
                const std::optional<MtgUIMeetingInfo>& meetingInfo = std::nullopt);

    BaseTextField* _tipLable = nullptr;
    BaseTextField* _infoLable = nullptr;  // the value, whole in its tooltip
    BaseTextField* hostLabel = nullptr;
    BaseTextField* permissionLabel = nullptr;
    BaseTextField* loginLabel = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void p_layout();
};

// The QR code of one text, with a save button.
class QrcodeViewController : public QWidget {
public:
    static constexpr QSize kViewSize{235, 253};
    static constexpr QSize kImageSize{140, 137};

    explicit QrcodeViewController(const QString& text, QWidget* parent = nullptr);
    ~QrcodeViewController() override;

    const QString& qrCodeString() const { return _qrCodeString; }
    const QImage& qrCodeImage() const { return _qrCodeIMage; }  // null when the text cannot be encoded
    MtgMeetingInfoButton* saveButton() const { return m_save; }
    QLabel* imageView() const { return m_imageView; }

    // The save button: asks for a file (PNG proposed, in Downloads) and writes the image there.
    void p_saveQRImage();
    // Writes the image to `path` (its extension decides PNG or TIFF); a failure shows a tip. True when written.
    bool saveTo(const QString& path);

private:
    QString _qrCodeString;
    QImage _qrCodeIMage;
    QLabel* m_imageView = nullptr;
    MtgMeetingInfoButton* m_save = nullptr;
};

class MeetingInfoHostRowView : public QWidget {
public:
    explicit MeetingInfoHostRowView(QWidget* parent = nullptr);
    ~MeetingInfoHostRowView() override;

    // Dispatches on the button's tag: 105 and 108 copy the value (with their own confirmation), 106 shows
    // the help tip, 107 the QR code; any other tag does nothing.
    void clickedWithBtn(MtgMeetingInfoButton* sender);
    void clickedWithTag(int tag, QWidget* sender);
    // Shows the QR code of `text` in the row's popover (made once, reused; a fresh QR view each time).
    void showQRCodePopover(const QString& text);

    BaseTextField* _titlelable = nullptr;
    CanEditTextField* _titleTextField = nullptr;
    MtgMeetingInfoButton* copyBtn = nullptr;
    MtgMeetingInfoButton* shareBtn = nullptr;
    MtgMeetingInfoButton* helpBtn = nullptr;
    QWidget* sharePopOver() const { return m_sharePopOver; }
    QrcodeViewController* qrcodeViewController() const { return m_qrcode; }
    MtgUIMeetingInfoPopoverVC* helpPopover() const { return m_help; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;  // the row's popovers go with its window

private:
    void p_layout();
    QPointer<QWidget> m_sharePopOver;
    QPointer<QrcodeViewController> m_qrcode;
    QPointer<MtgUIMeetingInfoPopoverVC> m_help;
};
