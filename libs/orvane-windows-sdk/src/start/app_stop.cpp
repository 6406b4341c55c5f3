#include "orvane/windows/app_start.h"

#include <orvane/log/logging.h>
#include <orvane/webview/ui_thread.h>
#include <orvane/webview/web_message_ingress.h>
#include <orvane/windows/chrome/support.h>
#include <orvane/windows/components/media_preview.h>

namespace orvane::windows {

bool stop_windows_app(std::chrono::milliseconds grace) {
    components::stop_media_previews();
    const bool named = chrome::stop_named_threads(grace);
    // Last: the threads above may still need the UI thread to finish. The host
    // windows belong to it, so once it is stopped nothing paints them while
    // the process's exit clean-up tears the libraries down.
    const bool ui = webview::stop_ui_thread(grace);
    if (!ui) log::warn("orvane_windows_sdk", "the web-view UI thread outlasted the host's stop");
    // After the engine's end, which sends no more page messages: a delivery
    // still running would reach the page layers the host tears down next.
    const bool messages = webview::stop_web_message_workers(grace);
    return named && ui && messages;
}

}  // namespace orvane::windows
