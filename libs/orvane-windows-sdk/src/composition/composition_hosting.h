#pragma once
// The window host's composition hosting (orvane/webview/composition.h): every
// web view whose parent is a host window gets a composition host there, unless
// ORVANE_WEBVIEW_COMPOSITION selects windowed hosting; mouse input over it
// becomes the engine's trusted input and drops its drag events.
//
// Threads: installed from any thread; the hosting itself runs on the web-view
// UI thread.
namespace orvane::windows {

// Installs the hosting (replacing what was installed).
void install_composition_hosting();

}  // namespace orvane::windows
