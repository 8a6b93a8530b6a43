#include "alerts/soundstack/soundprobe.h"

#include <QDir>
#include <QFileInfo>

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <windows.h>

namespace Alerts {

namespace {
template<typename T> struct ComOwner {
    T *object = nullptr;
    ~ComOwner()
    {
        if (object)
            object->Release();
    }
};
} // namespace

// Media Foundation's source reader opens the file (it reads the head, it
// plays nothing) and is asked for its first audio stream. It works without
// an event loop; the time bound is the reader's own.
std::optional<QString> unplayableReason(const QString &fileName, int)
{
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(MFStartup(MF_VERSION, MFSTARTUP_LITE))) {
        if (SUCCEEDED(com))
            CoUninitialize();
        return QStringLiteral("声音系统无法启动");
    }
    const std::wstring path = QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath()).toStdWString();
    std::optional<QString> reason;
    ComOwner<IMFSourceReader> reader;
    const HRESULT opened = MFCreateSourceReaderFromURL(path.c_str(), nullptr, &reader.object);
    if (FAILED(opened)) {
        reason = opened == MF_E_UNSUPPORTED_BYTESTREAM_TYPE ? QStringLiteral("不支持此类文件的播放")
                                                           : QStringLiteral("声音系统无法检查此文件");
    } else {
        ComOwner<IMFMediaType> type;
        if (FAILED(reader.object->GetCurrentMediaType(DWORD(MF_SOURCE_READER_FIRST_AUDIO_STREAM), &type.object)))
            reason = QStringLiteral("文件中没有声音");
    }
    MFShutdown();
    if (SUCCEEDED(com))
        CoUninitialize();
    return reason;
}

} // namespace Alerts
