#pragma once
// The browser's recently closed tabs as its internal pages list and reopen
// them (the stack itself belongs to the browser core).
#include "orvane/browser_shell/bookmarks.h"

namespace orvane::browser_shell {

// tabs.recentlyClosed: [{"id","url","title"}...], newest first (input ignored).
CommandResult recently_closed_command(const CommandContext& context, const CommandInput& input, CancelSignal cancel);
// tabs.reopen: ReopenInput {"id": text or null}, required; absent or null
// reopens the newest. Answers the new tab's id as a JSON string; the core's
// errors pass through (ResourceNotFound "no recently closed tab").
CommandResult reopen_command(const CommandContext& context, const CommandInput& input, CancelSignal cancel);

}  // namespace orvane::browser_shell
