#pragma once
// ov.share(options): checks and normalises the request (title, text, a link
// to the caller's current page, picked or ov:// files), builds the page's App
// Link "https://<first appLinks host>/ovapp/open?appId=..&path=..[&channel=
// draft][&<page query>]" and hands the request to the platform, whose answer
// {outcome} settles the promise. On Linux every valid request rejects with
// 6000 "share is not supported on Linux yet".
//
// Threads: the worker of the calling context.
#include <expected>
#include <string>

#include "orvane/logic/api_error.h"

namespace orvane::ovapp {
class OvApp;
}

namespace orvane::logic::device {

// The App Link of `route` (a page path with an optional query) for `app` on
// `host`. Errors: 1002 "share page query has invalid encoding", "share page
// query key is reserved: <key>".
std::expected<std::string, ApiError> share_page_link(const ovapp::OvApp& app, const std::string& host,
                                                     const std::string& route);

// Registers "share"; once.
void register_share_operation();

}  // namespace orvane::logic::device
