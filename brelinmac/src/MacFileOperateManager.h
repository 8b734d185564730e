// The main page's file panels: an image (jpg, jpeg, png; at most 5 MiB) or a spreadsheet (xls, xlsx) chosen
// for upload, and a save panel for bytes the page gives or for a download. Panels come from FileChooser.
// A save panel starts in the download folder with the page's name cut to a plain file name, and one save
// runs at a time: the page never chooses where a file goes, the user does.
#pragma once

#include <QString>
#include <optional>
#include <string>

#include "bridge/JstBridgeUtils.h"

class MacFileOperateManager : public brelin::MainPageFileOperations {
public:
    static MacFileOperateManager& shared();

    // The page's answer to an image it may not upload (not a JPEG or PNG, unreadable, over 5 MB): code 999
    // and the system's fixed message (54 bytes).
    static std::string imageRefusal();
    static constexpr qint64 kMaxImageBytes = 5 * 1024 * 1024;

    std::optional<std::string> readAddress(const std::string& address) override;
    void saveFileData(const std::string& fileName, const std::optional<std::string>& content) override;
    // A data: address is decoded and saved; an http(s) one is downloaded (at most 50 MiB, no token) into the
    // chosen file without holding the page's handler; anything else is refused.
    void saveFileFromAddress(const std::string& fileName, const std::string& address) override;
    void saveFileFromUrl(const std::string& fileName, const std::string& fileUrl,
                         const std::string& token) override;
    // One panel at a time: refused (false) while a save or upload panel is open.
    bool selectFile(const std::string& uploadUrl, const std::string& token,
                    std::function<void(const std::string& outcome)> result,
                    std::function<void()> picked) override;
    bool selectUploadFile(const std::string& uploadUrl, const std::string& token,
                          std::function<void(const std::string& outcome)> result,
                          std::function<void()> started) override;
    // Whether a save panel is open or a saved file is still arriving (the next save is refused meanwhile).
    bool saving() const { return m_busy; }
    // Whether an upload's file panel is open (the next upload or save is refused meanwhile).
    bool choosingUpload() const { return m_uploadPanel; }

private:
    bool p_begin();
    bool p_openUploadPanel(std::function<void(const QString& path)> chosen);
    bool m_busy = false;         // a save panel is open, or the saved file is still arriving
    bool m_savePanel = false;    // a save panel is open
    bool m_uploadPanel = false;  // an upload's file panel is open
};
