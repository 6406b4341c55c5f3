#pragma once
// ov.openExternal(url) and ov.makePhoneCall(params), both synchronous.
//
// openExternal hands a trimmed https URL that the app's surface URL rule
// admits (its host on the app's network grant), or any mailto: or tel: URL,
// to the host's opener, and refuses every other scheme (http, file, custom)
// with a surface error before anything starts. makePhoneCall converts its
// argument and then always throws 6000 "makePhoneCall is not supported on
// Linux".
//
// Threads: the worker of the calling context.

namespace orvane::logic::device {

// Registers both; once.
void register_external_handoff_operations();

}  // namespace orvane::logic::device
