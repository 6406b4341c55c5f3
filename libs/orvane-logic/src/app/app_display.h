#pragma once
// ov.shell.setAppDisplay(patch): the Control app gives itself a display name
// and icon of its own choosing, which the shell then shows in place of the
// ones it would show for the app.
//
// The patch is an object with `name` and/or `icon` and no other own
// enumerable key. `name`: undefined, null, "" or blank clears; any other
// string is trimmed, must be one line of at most 64 characters (Unicode
// scalar values). `icon`: undefined, null or "" clears; any other string is
// an ov:// URI or a path relative to the app naming an image file. The call
// checks the patch on the worker and rejects with 1002 ("ov.shell.setAppDisplay
// patch must be an object", "... must not be empty", "unknown
// ov.shell.setAppDisplay field '{key}'", "ov.shell.setAppDisplay {key} must be
// a string", "name must be a single line", "name must be 1 to 64 characters",
// "ov.shell.setAppDisplay icon '{icon}' is not an accessible local file");
// the icon and the row are then stored on the blocking pool
// (app_display_patch.h), whose errors reject through ovapp_error_to_js_error,
// and the promise fulfils with undefined. Other apps are refused by the
// member's route guard (3000) before anything is read.
//
// Threads: the worker of the calling context.
namespace orvane::logic::display {

// Registers "shell.setAppDisplay"; once.
void register_app_display_operations();

}  // namespace orvane::logic::display
