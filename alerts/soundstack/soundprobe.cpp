#include "alerts/soundstack/soundprobe.h"

#include <QFileInfo>
#include <QUrl>

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

namespace Alerts {

namespace {
// Small owners for the GLib objects, so every path frees them.
struct GErrorOwner {
    GError *error = nullptr;
    ~GErrorOwner() { g_clear_error(&error); }
};
template<typename T> struct GObjectOwner {
    T *object = nullptr;
    ~GObjectOwner()
    {
        if (object)
            g_object_unref(object);
    }
};
} // namespace

std::optional<QString> unplayableReason(const QString &fileName, int timeoutMs)
{
    GErrorOwner initError;
    if (!gst_init_check(nullptr, nullptr, &initError.error))
        return QStringLiteral("声音系统无法启动");

    GErrorOwner error;
    GObjectOwner<GstDiscoverer> discoverer {gst_discoverer_new(GstClockTime(timeoutMs) * GST_MSECOND, &error.error)};
    if (!discoverer.object)
        return QStringLiteral("声音系统无法检查此文件");

    const QByteArray uri = QUrl::fromLocalFile(QFileInfo(fileName).absoluteFilePath()).toEncoded();
    GErrorOwner discoverError;
    GObjectOwner<GstDiscovererInfo> info {
        gst_discoverer_discover_uri(discoverer.object, uri.constData(), &discoverError.error)};
    const GstDiscovererResult result = info.object ? gst_discoverer_info_get_result(info.object) : GST_DISCOVERER_ERROR;
    switch (result) {
    case GST_DISCOVERER_OK: break;
    case GST_DISCOVERER_TIMEOUT: return QStringLiteral("检查声音文件超时");
    default:
        // The platform's own words, as the error box shows them.
        if (discoverError.error && discoverError.error->message && *discoverError.error->message)
            return QString::fromUtf8(discoverError.error->message);
        return QStringLiteral("不支持此类文件的播放");
    }
    GList *audio = gst_discoverer_info_get_audio_streams(info.object);
    const bool hasAudio = audio != nullptr;
    gst_discoverer_stream_info_list_free(audio);
    if (!hasAudio)
        return QStringLiteral("文件中没有声音");
    return std::nullopt;
}

} // namespace Alerts
